// Every operating-system operation gatetally needs, as plain functions.
// Paths are always given with backslash separators, as the program builds
// them; an implementation that needs another separator converts at its
// own boundary. On Windows a path is text in the ANSI code page, exactly as
// the ANSI functions take it, except where those cannot name it (then
// UTF-8: see get_executable_path and utf8_command_line); every call is made
// through the wide functions. No OS type appears here. One implementation
// file per operating system: platform_posix.cc and platform_win32.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/text.h"

// Full path of the running executable, backslash-separated, into out
// (capacity cap), with links resolved. False when it cannot be had, does
// not fit in cap - 1 characters, or (POSIX) holds a backslash of its own.
// On Windows, a path the ANSI code page cannot hold makes every path of
// the process UTF-8 from then on.
bool get_executable_path(char* out, std::size_t cap);

// Local wall-clock time now as "%Y-%m-%d %H:%M:%S" into out (at least 24
// bytes). Empty text if the clock cannot be read.
void format_local_time(char* out, std::size_t cap);

// Identifier of this process, for naming a file no other live run uses.
unsigned long current_process_id();


// Console output for the companion tools (the counter itself prints
// nothing). A tool calls begin_console_output once before its first output
// and end_console_output once after its last; in between, standard output
// and standard error take UTF-8 text with LF line ends, and the bytes that
// reach a file or a pipe are the same on every operating system.

// Prepares standard output and standard error: no line-end translation;
// on a Windows console escape sequences where the console has them, and
// UTF-8 as the code page for standard error. Anything it cannot change is
// left as it was.
void begin_console_output();

// Puts the console back as begin_console_output found it (code page and
// mode), after flushing standard error. Call it once standard output is
// flushed or closed, so that all of it reached the console first. Safe to
// call when begin did nothing.
void end_console_output();

// True when standard output is a console that takes text rather than bytes
// (a Windows console; never on POSIX): the tools then show their standard
// output through write_console.
bool output_needs_console_writes();

// Shows UTF-8 text on standard output's console, as UTF-16, which every
// Windows console takes whatever its code page; bytes that are not UTF-8
// show as U+FFFD. False, with errno set, when the console refused any of it.
// On POSIX the bytes go to standard output unchanged.
bool write_console(const char* text, std::size_t n);

// True when standard output is a terminal that carries out colour and
// cursor escape sequences (after begin_console_output, which turns them on
// in a Windows console that has them). False for files and pipes.
bool output_has_colour();

// Sleeps for ms milliseconds.
void sleep_ms(int ms);

// An exclusive lock held through an open lock file. `handle` is the
// implementation's own value; `path` is kept for the release.
struct LockFile {
  std::intptr_t handle;
  char path[PATH_CAP];
};

// What one attempt at the lock file came to. Busy: another process holds
// it, or the attempt failed in a way a later one may not. Refused: the lock
// file cannot be created here at all (no permission to create it, a
// read-only medium), so no wait would get it. Unopenable: a lock file is
// there that this account may not open at all (another account's, made
// unreadable; on Windows also a read-only one): no attempt gets it until
// it is replaced (remove_unheld_lock_file).
enum class LockAttempt { Held, Busy, Refused, Unopenable };

// One attempt to take the lock file at path; *out is filled when Held.
// Where the system can wait for the holder's release (POSIX: a blocking
// flock, ended by a timer), waits up to wait_ms for it and takes the lock
// the moment it is free; Windows cannot, and answers at once. *waited_ms
// gets the milliseconds the attempt took, rounded up (0 when it did not
// wait). On a FUSE file system nothing is locked and no file made: the
// attempt is Held at once (the owner file of the run lock orders the
// runs there), as a flock handed to a FUSE file system can hang in the
// kernel. The file is opened for writing where it can be (a
// lock on NFS needs that) and read-only where only that is allowed (a lock
// file another account left behind). Something at path that is not a
// regular file (a link, a FIFO, an empty folder) is removed and the attempt
// made once more; a folder with anything in it cannot be, and every
// attempt fails. The lock file is never created through a link.
LockAttempt take_lock_file(const char* path, int wait_ms, LockFile* out, int* waited_ms);

// take_lock_file without waiting: true when the lock is now ours.
bool try_lock_file(const char* path, LockFile* out);

// Releases a lock taken by try_lock_file; the lock file disappears.
void unlock_file(const LockFile& lock);

// True when a live process holds the lock file at path at this moment.
// Asks without taking the lock and without waiting for it.
bool lock_is_held(const char* path);

// fopen with a backslash path; mode "rb" or "wb" (create or truncate).
// Links are followed, but only a regular file is used: a directory, FIFO,
// device or socket at path gives null without blocking, as does any file
// that cannot be opened.
std::FILE* open_file(const char* path, const char* mode);

// Creates the file at path, or rewrites it, with size bytes, in as few
// system calls as the system allows. Links are followed, but only a
// regular file is written: a directory, FIFO, device or socket at path
// gives false without blocking, and is neither truncated nor written. True
// when every byte was written and the file closed cleanly. A disk without
// room for the new content leaves an existing file as it was (where the
// file system can reserve room: not on every network file system), and
// leaves no empty file where there was none or an empty one.
bool write_whole_file(const char* path, const char* bytes, std::size_t size);

// What open_regular_file found at a path. Busy: another program holds the
// file open without sharing it (Windows only); it may be free a moment later.
enum class OpenResult { Opened, Missing, Failed, Busy };

// Opens path for binary reading into *out when it is a regular file.
// Missing only when nothing has that name; Busy as above; Failed for
// anything else that exists but cannot be opened or is not a regular file.
OpenResult open_regular_file(const char* path, std::FILE** out);

// Which file an open stream reads, and its size and last write time as
// they are now: equal identities mean the same file, unchanged.
struct FileIdentity {
  std::uint64_t volume;
  std::uint64_t index;
  std::int64_t size;
  std::int64_t modified;
  // Bytes of the disk the file holds: less than its size for a sparse
  // file (one restored by a copy that skips runs of zeros).
  std::int64_t allocated;
};

// The identity of the stream's file; false if it cannot be had.
bool stream_identity(std::FILE* stream, FileIdentity* out);


// Moves a binary stream to a byte offset; false on failure.
bool seek_stream(std::FILE* stream, std::int64_t offset);

// Creates path for binary writing only if nothing has that name yet (never
// opens an existing file, never follows a link). Null on failure.
std::FILE* create_new_file(const char* path);

// Pushes the stream's buffered data through to the disk (flush, then the
// OS's file sync). False if either step fails.
bool sync_file(std::FILE* stream);

// What move_file_over did.
//   Moved:      from now has the name to, replacing what had it, durably.
//   NotDurable: the rename took place, but the folder's sync failed: a
//               power cut may still undo it.
//   Busy:       another program holds to open (Windows only: a spreadsheet,
//               a virus scanner); the same move may work a moment later.
//   Failed:     anything else (a read-only file, a missing directory, ...);
//               nothing was renamed.
enum class MoveResult { Moved, NotDurable, Busy, Failed };

// Renames from over to in one step, replacing an existing to, and returns
// only once the rename itself is durable (on POSIX the directory of to is
// synced, and a failed sync is NotDurable).
MoveResult move_file_over(const char* from, const char* to);

// move_file_over, true only when the file was moved durably.
bool replace_file(const char* from, const char* to);

// Deletes a file. False if it could not be deleted (or did not exist).
bool remove_file(const char* path);

// True when path exists and is a directory (links are followed).
bool is_directory(const char* path);

// What is at a path, a link not followed. Other: a link (on Windows any
// reparse point), a FIFO, socket or device. Unknown: the system would not
// say (no permission to look, an I/O error).
enum class EntryKind { Missing, Folder, File, Other, Unknown };
EntryKind entry_kind(const char* path);

// What open_plain_file found. NotPlain: a folder, a link, or anything else
// that is not a regular file; Busy: another program holds the file open
// without sharing it (Windows only).
enum class PlainOpen { Opened, Missing, NotPlain, Busy, Failed };

// Opens path for binary reading only when it is a regular file reached
// without following a link at its last step, never blocking on a FIFO. On
// Windows the file is opened sharing read, write and delete, so that the
// open never keeps another program from removing or replacing it.
PlainOpen open_plain_file(const char* path, std::FILE** out);

// Removes the entry at path when it is not a folder: a file, or a link
// itself (never what it leads to; on Windows a link to a folder too). True
// when nothing has that name afterwards, also when nothing had it.
bool remove_entry(const char* path);

// Gives the folder at path the permissions of the folder at model (without
// its sticky bit), and, for a process of the system's administrator, its
// owner and group, so that a folder made by a run of another account is
// usable by the accounts that use model. Only a folder, never a link, is
// changed; what cannot be changed is left (Windows: folders take their
// parent's permissions, and nothing is done).
void share_folder_like(const char* path, const char* model);

// Creates the file at path (only when nothing has that name; never through
// a link) and gives it bytes of room on the disk, zero-filled. False, with
// nothing left at path, when the room cannot be had.
bool reserve_room(const char* path, std::uint64_t bytes);

// The bytes this process may still write on the disk that holds path; false
// when the system does not say.
bool free_disk_bytes(const char* path, std::uint64_t* out);

// Creates a directory at path. True when a directory has that name
// afterwards; *created says whether this call made it.
bool make_directory(const char* path, bool* created);

// Removes the directory at path if it is empty; false otherwise.
bool remove_directory(const char* path);

// Makes the directory's own entries durable: files created, renamed into or
// removed from it since. POSIX syncs the directory; on Windows the file
// system journals them and there is nothing to do. False if the sync failed.
bool sync_directory(const char* path);

// One entry of a directory listing.
struct DirEntry {
  char name[PATH_CAP];
  bool is_directory;
};

// An open directory listing; `handle` and what it leads to belong to the
// implementation, from open_listing to close_listing.
struct DirListing {
  std::intptr_t handle;
  bool failed;  // the last next_entry ended on an error
};

// Starts listing the directory named by pattern, which ends in "\*" (the
// pattern's directory part is listed; every entry matches). False when the
// directory cannot be listed or no memory is left for the listing; after
// true, close_listing must follow. Entries come in the file system's order
// and include "." and ".." where the file system reports them.
bool open_listing(const char* pattern, DirListing* listing);

// Next entry into *entry; false at the end or on any error (listing_failed
// tells which). On POSIX a name may hold a backslash, which a built path
// would take as a separator.
bool next_entry(DirListing* listing, DirEntry* entry);

// Ends a listing started by open_listing.
void close_listing(DirListing* listing);

// True when the listing's last next_entry returned false on an error rather
// than at the end, so some entries may never have been handed out. Asked
// after next_entry returned false, before or after close_listing.
bool listing_failed(const DirListing& listing);

// Hands every entry of the folder at dir to visit(const DirEntry&), in the
// file system's order, "." and ".." left out. False when the folder cannot
// be listed (its listing pattern does not fit PATH_CAP included); when
// cut_short is given, it says whether the listing stopped on an error, so
// that some entries were never handed out.
template <typename Visit>
bool list_folder(const char* dir, Visit visit, bool* cut_short = nullptr) {
  char pattern[PATH_CAP];
  DirListing listing;
  if (!format_path(pattern, "%s\\*", dir) || !open_listing(pattern, &listing)) return false;
  DirEntry entry;
  while (next_entry(&listing, &entry)) {
    const bool dots = entry.name[0] == '.' &&
                      (entry.name[1] == '\0' || (entry.name[1] == '.' && entry.name[2] == '\0'));
    if (!dots) visit(static_cast<const DirEntry&>(entry));
  }
  if (cut_short != nullptr) *cut_short = listing_failed(listing);
  close_listing(&listing);
  return true;
}

// --- Folders, and the names in them
//
// A Folder is where a run reaches files by name. One opened by
// open_folder_in is reached through its handle from then on, never by its
// path again: on POSIX every name in it is opened, created, renamed and
// removed relative to that handle (openat and its kin), so that a folder
// swapped for a link meanwhile changes nothing; on Windows the handle is
// held without delete sharing, so that the folder can be neither renamed
// nor removed while it is open, and its path keeps naming it. A folder
// made by folder_at is a place trusted by its path (the host's root) and
// reached by that path each time.

struct Folder {
  std::intptr_t handle;  // the implementation's own value; -1 when reached by path
  char path[PATH_CAP];   // backslash form, for building the names of files in it
};

// The folder at path, reached by its path (no system call).
Folder folder_at(const char* path);

// What open_folder_in found at a name.
enum class FolderOpen { Opened, Missing, NotFolder, Failed };

// Opens the folder called name in parent, never through a link (NotFolder
// for a file, a link or any reparse point). After Opened, close_folder.
FolderOpen open_folder_in(const Folder& parent, const char* name, Folder* out);

// Gives up an opened folder's handle; nothing for a folder by path.
void close_folder(Folder& folder);

// What is called name in folder, a link not followed (as entry_kind).
EntryKind kind_in(const Folder& folder, const char* name);

// The identity of what name in folder is (links followed only when
// follow_link). False when nothing is there or it cannot be had.
bool identity_in(const Folder& folder, const char* name, bool follow_link, FileIdentity* out);

// Creates the folder name in folder (as make_directory).
bool make_folder_in(const Folder& folder, const char* name, bool* created);

// Removes the empty folder name in folder; false otherwise.
bool remove_folder_in(const Folder& folder, const char* name);

// share_folder_like for an opened folder, changed through its handle.
void share_opened_folder_like(const Folder& folder, const char* model);

// Makes folder's own entries durable (as sync_directory). False if the
// sync failed.
bool sync_folder(const Folder& folder);

// A visitor of a folder's entries, handed each one with the caller's
// context.
using FolderVisit = void (*)(const DirEntry& entry, void* context);

// Hands every entry of folder but "." and ".." to visit, in the file
// system's order. False when it cannot be listed; *cut_short (when given)
// says whether the listing stopped on an error.
bool list_in(const Folder& folder, FolderVisit visit, void* context, bool* cut_short);

// open_regular_file for name in folder (links followed, the sharing of
// the runtime's fopen on Windows).
OpenResult open_in(const Folder& folder, const char* name, std::FILE** out);

// open_plain_file for name in folder (never through a link, sharing read,
// write and delete on Windows).
PlainOpen open_plain_in(const Folder& folder, const char* name, std::FILE** out);

// Reads the regular file name in folder whole into buf (cap bytes), never
// through a link, in as few calls as the system allows: *n gets its size.
// Opened: read whole; TooLarge (as Failed, but the file is larger than cap:
// nothing read); other results as open_plain_in.
enum class PlainRead { Read, Missing, NotPlain, TooLarge, Busy, Failed };
PlainRead read_plain_in(const Folder& folder, const char* name, char* buf, std::size_t cap,
                        std::size_t* n);

// create_new_file for name in folder: exclusively, never through a link.
std::FILE* create_in(const Folder& folder, const char* name);

// Opens the regular file name in folder for writing from its start,
// without truncating it and never through a link. Null on failure.
std::FILE* rewrite_in(const Folder& folder, const char* name);

// Cuts the file of a stream open for writing to size bytes, after
// flushing it. False if either fails.
bool cut_stream(std::FILE* stream, std::int64_t size);

// remove_entry for name in folder: a file or a link itself, never a
// folder. True when nothing has the name afterwards.
bool remove_in(const Folder& folder, const char* name);

// Renames from in from_folder to to in to_folder, replacing what had that
// name, in one step; not synced (sync_folder makes it durable). Moved,
// Busy or Failed as move_file_over.
MoveResult rename_in(const Folder& from_folder, const char* from, const Folder& to_folder,
                     const char* to);

// rename_in, but never replacing: Failed when something has the name to
// already (on a file system that cannot rename so, a new link and the
// old name's removal).
MoveResult rename_new_in(const Folder& from_folder, const char* from, const Folder& to_folder,
                         const char* to);

// reserve_room for name in folder.
bool reserve_in(const Folder& folder, const char* name, std::uint64_t bytes);

// --- A process that outlives the run

// What detach_process did.
//   Child:   this is a new process (POSIX: a fork), going on alone once
//            the caller ends, with /dev/null for its standard handles and
//            no other file of the caller's open: it does the rest of the
//            work and ends.
//   Started: the rest of the work goes on in another process: the caller
//            ends. On POSIX the parent of the fork; on Windows, where no
//            process is forked, a new one runs this program with args,
//            detached from the console, inheriting no handle, and out of
//            the caller's job where the job allows it.
//   Failed:  no process could be made; the caller does the work itself.
// Either way the new process leaves the caller's session (POSIX) or
// process group (Windows): the end of the door does not end it.
enum class Detached { Child, Started, Failed };
Detached detach_process(const char* const* args);

// --- For a launch the counter could keep nowhere

// Writes line to the system's log as an error of "gatetally": syslog on
// POSIX (facility user), the Application event log on Windows. Nothing
// when the system takes no such line.
void write_system_log(const char* line);

// True at most once an hour for the same key (letters, digits and dashes):
// the time of the last true is a small file named after the key in the
// system's folder for temporary files. True also when that file cannot be
// kept: a line too many beats a line lost.
bool once_an_hour(const char* key);

// --- For the tools meant for people

// The command line in UTF-8, argv[0] included, *argc set to its length:
// on Windows taken again through the wide functions, so that any name the
// sysop can type arrives whole; on POSIX argv itself. From this call on,
// every path the process hands this layer is UTF-8 on Windows. The
// strings live as long as the process.
char** utf8_command_line(int* argc, char** argv);

// fopen for a path as the user wrote it (a tool's operand, of any length):
// UTF-8 on Windows after utf8_command_line, opened through the wide
// function; bytes on POSIX. errno is set on failure.
std::FILE* open_user_file(const char* path, const char* mode);

// path as the operating system spells it (on POSIX the backslashes become
// slashes), into out (PATH_CAP bytes), cut to fit: for showing, not opening.
void to_native_path(const char* path, char* out);

// True when this process may create files in the directory at path. On
// Windows only the read-only attribute is looked at.
bool directory_is_writable(const char* path);

// False only when a file is at path and this process is refused opening it
// for writing (another account owns it, it is read-only, or on a read-only
// disk). Nothing is changed: the file is opened without truncating and
// closed at once. On Windows the read-only attribute is told first; a file
// another program holds open counts as writable.
bool file_is_writable(const char* path);

// A path as the user wrote it (a tool's operand) in the system's backslash
// form, into out (PATH_CAP bytes). False when it does not fit or, on
// POSIX, holds a backslash, which every built path would read as a
// separator.
bool from_native_path(const char* native, char* out);

// The identity of what path names (links followed): equal volume and index
// mean the same file. False when nothing is there or it cannot be had;
// never blocks on a FIFO.
bool path_identity(const char* path, FileIdentity* out);

// What keeps a move from replacing the file at path right now, as far as
// the system tells (Windows; on POSIX always None): another program holds
// it open without delete sharing, or it has the read-only attribute.
enum class ReplaceBlock { None, HeldOpen, ReadOnly };
ReplaceBlock replace_block(const char* path);

// --- For the counter's answers to a request for help

// Writes n bytes to standard output exactly as given (no line-end
// translation on any system) and flushes it. False when any of it could
// not be written.
bool write_standard_output(const char* text, std::size_t n);

// --- For gatetally-check: the account it runs as, owners, and what a
// folder is stored on

// The name of the account this process runs as into out (cap bytes):
// POSIX the effective user, named from /etc/passwd ("uid N" when it has
// no name there); Windows the user name. *all_powerful: file permissions
// do not stop this account (POSIX: root); never on Windows, where a
// read-only attribute stops administrators too.
void current_account(char* out, std::size_t cap, bool* all_powerful);

// The name of the account that owns the file or folder at path (links
// followed), named as current_account names one, into out (cap bytes).
// False when it cannot be had.
bool owner_of(const char* path, char* out, std::size_t cap);

// POSIX: whether the account that owns owner_path may write path (a
// folder: make files in it; a file: rewrite it), judged from owners,
// groups (/etc/passwd, /etc/group) and permission bits; access lists and
// a read-only mount are not looked at. True when either is missing, and
// always on Windows.
bool owner_may_write(const char* owner_path, const char* path);

// What kind of file system holds a folder: one of this machine's disks, a
// network file system (NFS, SMB, a Windows share), or a FUSE file system
// (sshfs and others).
enum class VolumeKind { Local, Network, Fuse };

struct VolumeInfo {
  VolumeKind kind;
  bool read_only;               // POSIX: mounted read-only; Windows: a CD or DVD drive
  char real_path[PATH_CAP];     // POSIX: the path with links resolved, slashes
  char volume_root[PATH_CAP];   // Windows: the volume's root ("C:\", "\\server\share\")
  char system_release[64];      // POSIX: the kernel's release ("6.1.0-18-amd64")
};

// What holds the folder at path into *out. False when it cannot be had.
bool volume_of(const char* path, VolumeInfo* out);

// The mount table of this process (POSIX: /proc/self/mountinfo) into out
// (cap bytes, zero-terminated, cut to fit). False where there is none
// (Windows) or it cannot be read.
bool read_mount_table(char* out, std::size_t cap);

// --- The owner file of the run lock

// This machine and process space, as the owner file of the run lock names
// them. Texts are printable ASCII, cut to fit, empty where the system does
// not say.
struct MachineIdentity {
  char host[64];         // the machine's name
  char machine[64];      // what tells machines of one name apart (Linux: the
                         // machine id; Windows: the installation's MachineGuid)
  char boot[64];         // this boot of the machine (Linux); empty on Windows
  char space[PATH_CAP];  // the space process ids are told in (Linux: the pid
                         // namespace; under Wine: the prefix; Windows: empty)
  char system[16];       // "Linux", "Windows", or "Wine" for a Windows
                         // program that Wine runs
  bool wine;             // a Windows program run by Wine
};

// Fills *out for this process.
void identify_machine(MachineIdentity* out);

// What became of a process of this machine and process space.
enum class ProcessState { Running, Gone, Unknown };

// Whether process pid is running and, when it is, *started: when it
// started, as a number that differs for a later process given the same
// id. Unknown when the system will not say (another account's process on
// Windows).
ProcessState process_state(unsigned long pid, std::uint64_t* started);

// n bytes from the system's random source into out; false when it gives
// none.
bool random_bytes(unsigned char* out, std::size_t n);

// Milliseconds of a clock that only moves forward, from any start.
std::int64_t monotonic_ms();

// This machine's clock: seconds since 1970.
std::int64_t wall_clock_s();

// What create_owner_file did. Exists: something has the name already.
// Refused: no file can be created here (no permission, a read-only disk).
// Failed: anything else; nothing is left at path.
enum class OwnerCreate { Created, Exists, Refused, Failed };

// Creates the file at path only when nothing has that name (in one step on
// the file server; never through a link), writes bytes into it and closes
// it, which sends them to a network file system's server. A file that
// could not be written whole is removed.
OwnerCreate create_owner_file(const char* path, const char* bytes, std::size_t size);

// When the file at path (never created, a link never followed) holds
// exactly bytes, writes them again over its start and closes it, so that
// its modification time is now on the server's clock. False when it holds
// anything else, is not there or cannot be written.
bool rewrite_owner_file(const char* path, const char* bytes, std::size_t size);

// What read_file_afresh found. NotPlain: a folder, a link or another thing
// that is not a regular file.
enum class FreshRead { Read, Missing, NotPlain, Failed };

// Opens path afresh (a link at its last step not followed, never blocking)
// and reads up to cap bytes into out, *size set to their number, and the
// file's modification time in seconds since 1970 into *modified_s, as the
// file server keeps it. A file longer than cap reads as its first cap
// bytes. A file that is there but cannot be opened is Failed, with its
// modification time where the system gives it without opening (else 0).
FreshRead read_file_afresh(const char* path, char* out, std::size_t cap, std::size_t* size,
                          std::int64_t* modified_s);

// What move_to_new_name did. Taken: something has the name to; nothing
// moved. Missing: nothing has the name from.
enum class NewNameMove { Moved, Taken, Missing, Failed };

// Renames from to to, never replacing what has the name to: in one step
// where the file system can (POSIX: RENAME_NOREPLACE, else a link and an
// unlink; Windows: a move without replacing); where it cannot, after a
// look that finds nothing named to.
NewNameMove move_to_new_name(const char* from, const char* to);

// The file server's time for the folder path is in, in seconds since 1970:
// the modification time of a file created at path (which must be a new
// name) and removed at once. False when it cannot be made.
bool file_server_time(const char* path, std::int64_t* seconds);

// Removes the lock file at path when it is a regular file and no process
// holds its lock as far as this process can tell (POSIX: the kernel's
// list of locks; Windows: an open without sharing is refused), clearing a
// read-only attribute first on Windows. True when it was removed.
bool remove_unheld_lock_file(const char* path);

// True when the file at path is on a FUSE file system that hands flock on
// to its server (lock forwarding), where a waiting flock can hang in the
// kernel: a shared lock taken without waiting and without changing the
// file does not show in the kernel's list of locks. False otherwise, and
// when it cannot tell (Windows: never).
bool fuse_forwards_locks(const char* path);

// Under Wine: the Unix path Wine gives the file or folder at path (links
// along it not resolved), into out (PATH_CAP bytes). False elsewhere, and
// when Wine does not say or the path does not fit.
bool wine_unix_path(const char* path, char* out);

// Under Wine: the Linux mount table of this process (/proc/self/mountinfo,
// opened through the name Wine gives it), into out (cap bytes,
// zero-terminated, cut to fit). False elsewhere, and when it cannot be
// read.
bool wine_mount_table(char* out, std::size_t cap);
