// The counter's answer to a sysop who tries it as he tries its companions:
// a request for help or for the version is answered, never counted.
#pragma once

// What a first argument asks of the counter.
enum class Request { Launch, Help, Version };

// Help for "--help", "-h", "-?", "/h", "/help" and "/?", Version for
// "--version", "-v", "/v" and "/version", each in any ASCII letter case;
// Launch for anything else ("/redraw" and every id).
Request request_of(const char* argument);

// The text that answers request (Help or Version), ending in a line end;
// empty for Launch.
const char* answer_text(Request request);
