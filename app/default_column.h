#pragma once

namespace fsapp {

// The text of the bundled tropical rain column, and the name it is reported under.
extern const char* const default_column_text;
extern const char* const default_column_file;

}  // namespace fsapp
