// A door called "--version" would stand in front of callers on every
// bulletin until the sysop found it in the file, so the few words a sysop
// types to ask a program what it is are never taken for door ids. Every
// other argument is.
#include "app/help.h"

#include "common/text.h"
#include "gatetally_version.h"

namespace {

const char USAGE[] =
    "usage: gatetally DOOR_ID\n"
    "       gatetally /redraw\n"
    "The host runs gatetally with the id of the door a caller starts: it counts\n"
    "the launch in gatetally.csv in the host's root (the parent of this\n"
    "program's folder) and rewrites the bulletins of every theme, printing\n"
    "nothing. /redraw rewrites the bulletins without counting anything.\n"
    "gatetally-check tells what is wrong with the installation, and\n"
    "gatetally-names lists, renames and removes doors.\n"
    "  --version, -v, /v, /version     the program's version and the platform it\n"
    "                                  was built for\n"
    "  --help, -h, -?, /h, /help, /?  this text\n";

const char VERSION_LINE[] = "gatetally " GATETALLY_VERSION_TEXT "\n";

}  // namespace

Request request_of(const char* argument) {
  const char* const helps[] = {"--help", "-h", "-?", "/h", "/help", "/?"};
  for (const char* help : helps) {
    if (compare_nocase(argument, help) == 0) return Request::Help;
  }
  const char* const versions[] = {"--version", "-v", "/v", "/version"};
  for (const char* version : versions) {
    if (compare_nocase(argument, version) == 0) return Request::Version;
  }
  return Request::Launch;
}

const char* answer_text(Request request) {
  switch (request) {
    case Request::Help:
      return USAGE;
    case Request::Version:
      return VERSION_LINE;
    case Request::Launch:
      break;
  }
  return "";
}
