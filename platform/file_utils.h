// File, path, date and text utilities shared by the download engine and the controller.
//
// Texts are GBK byte strings: a byte with its high bit set followed by a non-zero byte is one
// double-byte character, whose second byte may equal "\" or "/". Every routine that looks for
// a separator or a dot skips such characters. Routines that fill caller buffers take the
// buffer size in bytes and cut every result to size - 1 characters plus a zero byte.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

namespace platform {
class Thread;
}

// In place: overwrite both bytes of every double-byte character with filler.
void MaskDoubleBytes(std::string& text, char filler);
// First / last position of a single-byte character outside double-byte characters;
// std::string::npos when there is none.
size_t FindCharMbcs(const std::string& text, char ch);
size_t ReverseFindCharMbcs(const std::string& text, char ch);

// Creates every missing folder along a path whose separator is "\" (only "\" counts).
// Returns the position after the last "\" (0 when there is none), or -1 when a folder
// cannot be created.
int MakePathDirs(const std::string& path);
// Folder (with its trailing separator) and file name of a path; "/" separates when the path
// holds one, else "\". An existing folder gives the whole (cleaned) path with a separator and
// an empty name. False when the folder does not fit its buffer.
bool SplitPathName(const char* path, char* name, size_t nameSize, char* folder, size_t folderSize);
// Base name and extension (without the dot) of a file name. A name ending in "." keeps the dot
// in its base; a dot before the last separator starts no extension. False when the base
// cannot be cut at the dot within baseSize.
bool SplitFileExt(const char* name, char* base, size_t baseSize, char* ext, size_t extSize);
// Folder, base and extension of a path; any output may be nullptr.
bool SplitPathParts(const std::string& path, std::string* folder, std::string* base,
                    std::string* ext);
// Appends the separator when the text is non-empty and does not end with it (if there is
// room), then cleans the text with CleanPathChars(text, false).
void EnsureTrailingSlash(char* folder, size_t size, char separator);
// Makes a text usable as a path (flatten false) or as a single file name (flatten true).
std::string CleanPathChars(const std::string& text, bool flatten);

// Deletes the file, creates it anew and gives it the length.
bool CreateFileOfSize(const std::string& path, long long length);
// True when the thread ended within ms or there is none. A thread that does not end in time
// is abandoned (it runs on to its end and frees what it holds) and the result is false.
bool WaitOrTerminateThread(platform::Thread* thread, unsigned ms);

// Removes the first "\r\n"-terminated line from text and returns it; returns "" and leaves
// text unchanged when it holds no "\r\n".
std::string CutFirstLine(std::string& text);
// 1-12 for jan..dec (any letter case), 13 for the empty text, -1 otherwise.
int MonthFromName(const char* name);
// Reads a date and/or time of day as local time: 1 date and time, 2 date only, 3 time only,
// 0 nothing usable. *t is left alone when the text holds fewer than three numbers or none of
// "-", "/", ":" twice; otherwise it is always written, with what the valid leading fields give
// (missing year 1971, month and day 1, time 00:00:00), even when the result is 0.
int ParseDateTimeText(const std::string& text, time_t* t);
// mktime and localtime_r behind one lock of ours. The C library guards its time-zone state
// with a lock that race detectors cannot see, and with TZ unset it frees and re-reads that
// state on every mktime; conversions made by several threads at once go through these.
time_t LocalTimeToTime(struct tm* local);
bool TimeToLocalTime(time_t t, struct tm* local);
// The system's message for an errno value, line end included; "" when it has none.
std::string GetSystemErrorText(int code);
// "%d b", "%.2f K", "%.2f M" or "%.2f G".
std::string FormatSize(double bytes);
