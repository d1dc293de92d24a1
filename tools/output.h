// Rendering of command results: "name: value" lines for people, JSON for programs.
#pragma once

#include <string>

#include "kovax.h"

namespace kq::tool {

std::string render_text(const Record& record);
std::string render_json(const Record& record);
// A JSON string literal with the escapes JSON requires.
std::string json_string(const std::string& text);

// Whether this run has printed its result on standard output: with --json a run prints
// exactly one object, so an error after a result goes to standard error only.
bool result_printed();
void note_result_printed();
// A run that prints one object a line (scan --wait): its error is one more line.
bool streaming_output();
void note_streaming_output();

}  // namespace kq::tool
