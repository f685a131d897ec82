#pragma once
// Program-wide state of the net layer; gathered in core/program_state.h.
