#pragma once
// Program-wide state of the logs layer; gathered in core/program_state.h.
