#pragma once
// The form a URL takes on the wire: a link never splits a request.
#include <string>
#include <string_view>

// The text with every byte below 0x21 (controls and the space), 0x7F and
// every byte above it written as "%" and two capital hexadecimal digits, as
// browsers send them; every other byte is kept, "%" included, so an escape
// the text already holds stays as it is. Text without such bytes comes back
// unchanged, and encoding the result again changes nothing. Used only for
// the bytes a request carries (its target and the header values built from
// URLs and host names); records, local names and logs keep the link's own
// bytes.
[[nodiscard]] std::string EncodeRequestTarget(std::string_view text);
