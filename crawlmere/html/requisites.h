#pragma once
// The files a stored page needs to be shown (style sheets, fonts, scripts,
// icons, images) are inline files wherever they are served, while the
// Requisites setting is on: they are admitted as images are, so they come
// from other servers (a CDN) under the rules that govern images, at the
// depth of the page that needs them, and the page's copy points at theirs.
#include <cstddef>
#include <string_view>

struct DocumentScan;

// True when the tag text is a <link> whose rel names a file the page needs
// to be shown: a style sheet ("stylesheet", "alternate stylesheet"), an
// icon ("icon", "shortcut icon", "apple-touch-icon") or a file fetched ahead
// for it ("preload", "modulepreload"). Other relations (canonical,
// alternate, next, prefetch, manifest) name documents, not requisites.
[[nodiscard]] bool IsRequisiteLinkTag(std::string_view tag_text);

// The link kind with which the href of a tag other than <a> and <base> is
// admitted: an inline file for a requisite <link> while Requisites is on,
// else a hypertext link.
[[nodiscard]] int HrefLinkKind(std::string_view tag_text);

// True for the admission results after which a link points at a local copy
// (queued, waiting, known).
[[nodiscard]] bool IsLocalCopyResult(int code);

// Finds the attribute called name (any case) in a tag text (the text after
// '<', as the tag handler holds it): [*start, *end) spans it with its value,
// if any, and the blanks before it. Quoted values are passed over whole, so
// a name inside one is no attribute. False when the tag has none.
[[nodiscard]] bool FindAttributeSpan(std::string_view tag_text, std::string_view name, std::size_t* start,
                                     std::size_t* end);

// Removes the integrity and crossorigin attributes from scan's tag text,
// keeping the places of the links indexed for
// ExpandFailedLinks. Called once the tag's requisite points at its local
// copy: a copy opened from disk cannot be loaded in CORS mode, and a style
// sheet's copy may differ from the bytes the hash was made of.
void DropCrossOriginAttributes(DocumentScan* scan);

// The link kind of a style sheet's reference: an @import is a hypertext
// link unless Requisites is on, when an imported sheet is an inline file
// like every url() reference.
[[nodiscard]] int StyleSheetLinkKind(bool import);
