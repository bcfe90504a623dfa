// unilog: the logging library of the toolkit layer. A log has a name, a
// target, a line prefix format and a level; lines above the level are
// dropped. Every line goes to standard error and, when the target names one,
// to a log file.
//
// Levels: 1 error, 2 warning, 3 message, 4 info, 5 debug, 6 trace. A log of
// level n writes the lines of levels 1 to n.
//
// Target: "|NAME" writes to standard error and to NAME.log in the log
// folder; any other non-empty target is a file path, written besides
// standard error; an empty target writes to standard error only. The log
// folder is $MARLIN_LOG_DIR when that is set, else the program's folder when
// it is writable, else the state folder (StateDir(), made when missing). A
// file that cannot be opened is reported once on standard error and the log
// goes on with standard error alone.
//
// Size: a log file that a line would take past the log's size limit is
// rotated first: FILE.2 becomes FILE.3, FILE.1 FILE.2, FILE FILE.1 (the
// oldest, FILE.3, goes), and the line begins a new FILE. So a log takes at
// most about four times its limit on disk. A single line longer than the
// limit is written all the same.
//
// Standard error may be given a lower level than the log's own
// (unilog_SetStderrLevel): the file then keeps every line of the log's
// level, standard error only those up to its level. A log whose file is not
// open writes the lines of its level up to info to standard error, and its
// debug and trace lines only when standard error's level takes them: a log
// of a line per push never floods the journal.
//
// Format: the line prefix, with "%!T" standing for the time stamp
// (local time, YYYY-MM-DD hh:mm:ss.mmm); an empty format means "%!T". The
// prefix is followed by the level word, the log name and the text.
//
// Line formats are printf's, with three conversions of unilog's own: "%!e"
// and "%!l" take a 32-bit status code and print it as [0xXXXXXXXX]; "%!T"
// prints the time stamp and takes no argument. "%ls" takes a UTF-16 string
// (OLECHAR*), "%s" a UTF-8 string.
#ifndef MARLIN_OPCTOOLKIT_UNILOG_H
#define MARLIN_OPCTOOLKIT_UNILOG_H

#include <cstdarg>
#include <string>

struct unilog;

enum unilogLevel {
    ll_ERROR = 1,
    ll_WARNING = 2,
    ll_MESSAGE = 3,
    ll_INFO = 4,
    ll_DEBUG = 5,
    ll_TRACE = 6,
};

// The rotated files kept besides the log file: FILE.1 .. FILE.3.
inline constexpr int kUnilogKeptFiles = 3;

// Opens the log called name (or shares the one already open under that
// name, taking the new settings). size is the file size limit in bytes at
// which the file is rotated, 0 or negative for none. Standard error gets
// the lines of the log's level. [any]
unilog *unilog_Create(const char *name, const char *target, const char *format, int size, int level);
// Lines above this level go to the log's file only, not to standard error
// (without the file: up to info). Nothing for a null handle. [any]
void unilog_SetStderrLevel(unilog *log, int level);
// From now on, lines written to the log called second go where the log
// called first goes, with first's level. 0 done, -1 when first is not open.
// [any]
int unilog_Redirect(const char *first, const char *second, int flags);
// Closes a handle; the log stays open while a redirection refers to it. [any]
void unilog_Delete(unilog *log);

// One line at each level; a null handle writes nothing. No compiler format
// check: the "%!" conversions are not printf's. [any]
void unilog_ERROR(unilog *log, int reserved, const char *format, ...);
void unilog_WARNING(unilog *log, int reserved, const char *format, ...);
void unilog_MESSAGE(unilog *log, int reserved, const char *format, ...);
void unilog_INFO(unilog *log, int reserved, const char *format, ...);
void unilog_DEBUG(unilog *log, int reserved, const char *format, ...);
void unilog_TRACE(unilog *log, int reserved, const char *format, ...);

// Writes one line to the log known by name (a redirection or an open log);
// a name that is not known writes to standard error at level message. The
// toolkit layer reports through the name "LightOPC". [any]
void unilog_Write(const char *name, int level, const char *format, ...);

// unilog's formatting alone: printf's conversions plus the three of its
// own. Exposed for the logs' tests. [any]
std::string unilog_Format(const char *format, va_list args);

#endif
