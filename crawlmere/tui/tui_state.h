#pragma once
// Program-wide state of the tui layer; gathered in core/program_state.h.
