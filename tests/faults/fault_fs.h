// A file-system table for tests (Linux): the platform's own calls, made to
// fail where a plan says, to behave as Windows does where a plan says, and
// recorded one line each. Every kind of call has a written list of the
// failures the real call can meet; the plan fails the Nth call of any kind
// with one of them. Streams the table opens are wrapped, so that their
// reads, writes and closes are calls of the table too.
//
// A plan is a text of directives separated by ';':
//   fail=N:ERROR            the Nth call that can fail fails with ERROR
//   fail=KIND@NAME#K:ERROR  the Kth call of KIND on a file called NAME ('*'
//                           at either end of NAME matches anything)
//   stop=KIND@NAME#K        the process is killed as it makes that call
//   pause=KIND@NAME#K       the process stops itself (SIGSTOP) as it makes
//                           that call, and makes it once continued
//   pending-delete=NAME     removing a file called NAME succeeds but leaves
//                           it listed until the process ends, as on Windows
//                           while another program holds it sharing its
//                           deletion; opening it is refused meanwhile
//   pending-delete-readable=NAME   the same, but it can still be read, as
//                           under Wine
//   held=NAME[#K]           files called NAME (the first K made here, when
//                           K is given) are held by another program without
//                           delete sharing: removing or renaming them is
//                           refused, reading them is not
//   open-blocks-rename      a file this process has open cannot be renamed
//                           or replaced, as on Windows
//   full                    the disk is full: a write needs room the file
//                           does not hold already, new folders and bulletins
//                           fail, and the free space is 0
#pragma once

#include <string>

#include "platform/file_ops.h"

// The table, following the plan set last.
const FileOps& fault_file_ops();

// Sets the plan (see above); false, with a message in *why, when it cannot
// be read. log_path, when not empty, gets a line for every call: its
// number among the calls that can fail (0 for those that cannot), its kind,
// its site (the caller's address, as an offset from run()), the file's
// name, the failures its kind can meet, and "FAILED ERROR" for the one the
// plan failed.
bool set_fault_plan(const std::string& plan, const std::string& log_path, std::string* why);

// Carries out what the plan left until the process ends (deletions held
// pending). Called once, at the end.
void end_fault_plan();
