// What gatetally-check asks of a theme's folders and files beyond their
// names: whether a wrongly cased text folder stands where "text" belongs,
// and whether the bulletins already there can be rewritten by this account.
#pragma once

#include <string>
#include <vector>

// The name of a folder in theme_dir that is "text" in another letter case
// ("Text", "TEXT"), which a case-sensitive file system does not take for
// it; empty when there is none.
std::string miscased_text_folder(const char* theme_dir);

// The bulletins in text_dir that exist but this account cannot open for
// writing (nothing is changed), in the order gatetally writes them.
std::vector<std::string> unwritable_bulletins(const char* text_dir);
