// The one way out for every line of text the library writes: information lines
// (standard output by default) and diagnostics (standard error by default), or a host
// handler that receives each line without its newline. Below every subsystem, so that
// all of them can use it.
//
// Threads: any thread may write; writes and the change of handler are serialised by
// one mutex, and the handler is called under it, so it never runs twice at once and a
// replaced handler is no longer running when setHandler returns. The handler must not
// write through the sink or set a handler (that would wait for itself).
#pragma once

#include <cstdio>

namespace MessageSink {

enum Kind { Info = 0, Diagnostic = 1 };

using Handler = void (*)(int kind, const char* line, void* user);

// A null handler restores the standard streams.
void setHandler(Handler handler, void* user);

// text holds one or more lines, each ending in a newline (a last line may lack it).
// Without a handler it goes to the stream of its kind as it is, flushed at once; with
// one, the handler gets each line without its newline.
void write(Kind kind, const char* text);
void writef(Kind kind, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// For code that writes to a stream its caller chooses: stdout is written as Info and
// stderr as Diagnostic through the sink; any other stream gets the text directly.
void writeTo(FILE* stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

}  // namespace MessageSink
