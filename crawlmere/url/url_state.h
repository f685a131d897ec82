#pragma once
// Program-wide state of the url layer; gathered in core/program_state.h.
