/*
 * Passes each link to the admission routine kept in the shared ports state, refusing every link
 * while none is installed.
 */
#include "crawlmere/base/link_admission.h"

#include "crawlmere/base/ports_state.h"

int AdmitLink(const char* text, int kind, int result_key, long depth) {
  if (g_base_ports.admit_link == nullptr) return kAdmitRefused;
  return g_base_ports.admit_link(text, kind, result_key, depth);
}

void SetLinkAdmission(LinkAdmission admission) { g_base_ports.admit_link = admission; }
