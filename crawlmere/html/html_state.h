#pragma once
// Program-wide state of the html layer; gathered in core/program_state.h.
