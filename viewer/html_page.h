// A web page of bulletins: one self-contained HTML5 document (UTF-8, no
// script, nothing loaded from elsewhere) that shows each display file on a
// character grid of 80 or 40 columns in the PC screen's colours.
#pragma once

#include <string>

// Columns of the grid a file is shown on, from its plain text (UTF-8, one
// line per bulletin line): 40 when no line is wider, otherwise 80.
int grid_columns(const std::string& plain_text);

// The page title from plain text: its first line holding a letter or a
// digit, with runs of spaces made one and the ends trimmed. Empty if none.
std::string page_title(const std::string& plain_text);

// Everything before the first grid: the document type, the head with the
// title (escaped here) and the style sheet, and the start of the body.
std::string html_page_start(const std::string& title);

// Opens a grid of the given columns; the body of a ViewMode::Html render
// goes between this and html_grid_end().
std::string html_grid_start(int columns);

// Closes a grid opened by html_grid_start().
std::string html_grid_end();

// Everything after the last grid.
std::string html_page_end();
