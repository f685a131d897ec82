#pragma once
// Program-wide state of the media layer; gathered in core/program_state.h.
