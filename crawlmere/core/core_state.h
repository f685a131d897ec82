#pragma once
// Program-wide state of the core layer; gathered in core/program_state.h.
