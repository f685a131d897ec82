#pragma once
// The public suffix list (libpsl reading Debian's publicsuffix list): the
// names under which anyone may register a domain ("com", "co.uk",
// "github.io"). No cookie may be set for a whole public suffix.
#include <memory>
#include <string>
#include <string_view>

struct psl_ctx_st;

class PublicSuffixList {
 public:
  // The system's list: the distribution's file, or libpsl's own copy when
  // that is newer. None when neither can be read.
  static std::unique_ptr<PublicSuffixList> LoadSystem();
  ~PublicSuffixList();
  PublicSuffixList(const PublicSuffixList&) = delete;
  PublicSuffixList& operator=(const PublicSuffixList&) = delete;

  // True when name (lower case, no leading dot) is a public suffix; a
  // top-level name the list does not know counts as one.
  [[nodiscard]] bool IsPublicSuffix(std::string_view name) const;
  // The shortest domain of name that is not a public suffix ("example.co.uk"
  // for "www.example.co.uk"); empty when there is none.
  [[nodiscard]] std::string RegistrableDomain(std::string_view name) const;

 private:
  explicit PublicSuffixList(psl_ctx_st* context) : context_(context) {}
  psl_ctx_st* context_;  // owned
};
