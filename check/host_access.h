// What gatetally-check reads of the host's folders: their entries in name
// order, whether a wrongly cased text folder stands where "text" belongs,
// and whether the bulletins already there can be rewritten by this account.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

// Entries of the folder at dir, sorted by name, without "." and "..".
// *listed: the folder could be listed; *cut_short, when given: the listing
// stopped on an error.
std::vector<DirEntry> list_sorted(const char* dir, bool* listed, bool* cut_short = nullptr);

// The name of a folder in theme_dir that is "text" in another letter case
// ("Text", "TEXT"), which a case-sensitive file system does not take for
// it; empty when there is none.
std::string miscased_text_folder(const char* theme_dir);

// The bulletins in text_dir that exist but this account cannot open for
// writing (nothing is changed), in the order gatetally writes them.
std::vector<std::string> unwritable_bulletins(const char* text_dir);
