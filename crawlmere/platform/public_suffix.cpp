/*
 * Wraps a libpsl context that psl_latest builds and the destructor frees. Each lookup first copies
 * the view into a std::string, because libpsl takes NUL-terminated names.
 */
#include "crawlmere/platform/public_suffix.h"

#include <libpsl.h>

std::unique_ptr<PublicSuffixList> PublicSuffixList::LoadSystem() {
  psl_ctx_t* context = psl_latest(nullptr);
  if (context == nullptr) return nullptr;
  return std::unique_ptr<PublicSuffixList>(new PublicSuffixList(context));
}

PublicSuffixList::~PublicSuffixList() { psl_free(context_); }

bool PublicSuffixList::IsPublicSuffix(std::string_view name) const {
  const std::string text(name);
  return psl_is_public_suffix(context_, text.c_str()) != 0;
}

std::string PublicSuffixList::RegistrableDomain(std::string_view name) const {
  const std::string text(name);
  const char* domain = psl_registrable_domain(context_, text.c_str());
  // A null answer from libpsl becomes the empty string.
  return domain != nullptr ? std::string(domain) : std::string();
}
