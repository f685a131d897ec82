#pragma once
// The link admission port: every URL that may become work passes through
// AdmitLink, which the engine answers (it installs its admission at start);
// with none installed every link is refused.

enum LinkKind : int {
  kLinkHypertext = 1,
  kLinkImage = 2,
  kLinkMap = 3,
  kLinkAnchor = 4,
  kLinkMapTarget = 5,
  kLinkUpdateHtml = 7,
  kLinkUpdateImage = 8,
  kLinkUpdateMap = 9,
  kLinkScriptEntity = 14,
};

enum AdmitResult : int {
  kAdmitRefused = 0,
  kAdmitQueued = 1,
  kAdmitWaiting = 2,
  kAdmitKnown = 3,
  kAdmitScriptEntity = 6,
  kAdmitEmpty = 7,
  kAdmitRestricted = 8,
  kAdmitUnresolved = 9,
};

// Admits a link; the text to write into the referring copy goes into the
// dynamic string result_key. Depth 0: the link was found in the current
// document. Returns an AdmitResult.
[[nodiscard]] int AdmitLink(const char* text, int kind, int result_key, long depth);

using LinkAdmission = int (*)(const char* text, int kind, int result_key, long depth);
// Installs the admission AdmitLink asks, until the next call; kept across
// the resets of the program's state.
void SetLinkAdmission(LinkAdmission admission);
