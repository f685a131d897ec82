#pragma once
// Program-wide state of the apps layer; gathered in core/program_state.h.
