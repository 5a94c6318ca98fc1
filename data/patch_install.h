// Installation of a downloaded zip patch archive into the game directory (the working
// directory): resource-pack members are merged into the installed packs, other members are
// written over the installed files, executables after moving the old file to a "_bak" name,
// and the updater's own "Kesta.exe" as "KestaOL.exe" beside it. The archive is deleted at the
// end.
//
// Runs on the installation thread. It reaches the window only through IInstallView, so it runs
// the same under the window, the terminal front end, the tool and the tests.
//
// Killed at any point, or stopped by a full disk, and run again with the archive it keeps, an
// installation ends exactly as an undisturbed one: every file is written whole under a
// temporary name beside its target before it takes the target's name; an installed executable
// keeps a second name as its "_bak" before it is replaced, and one that already holds the new
// bytes is left alone, so "_bak" keeps the file from before the first attempt; pack merges are
// whole or not at all (data/pack_file.h). Members are streamed, and sizes that cannot be true
// fail before memory is taken for them. One flush of the file system makes the files durable
// before the archive is deleted.
#pragma once

#include <string>

// The operations of the main window that installation uses. Called on the installation thread:
// the implementation hands them to the window's thread as it sees fit, in order. Texts are GBK.
class IInstallView {
 public:
  virtual ~IInstallView() = default;
  // Replaces the text of the status caption.
  virtual void SetStatusText(const std::string& text) = 0;
  // The file bar: the maximum (the position returns to 0), and a step forward, held at the
  // maximum.
  virtual void FileBarSetRange(int maximum) = 0;
  virtual void FileBarAdvance(int delta) = 0;
  // A modal message box with no owner window, an empty title and an OK button; returns once the
  // user dismissed it.
  virtual void ShowInstallMessage(const std::string& text) = 0;
  // The window's exit routine: stops a running download and ends the window.
  virtual void OnExit() = 0;
  // The archive held the updater's own executable: sets both the self-update-pending and the
  // restart-required flag of the controller.
  virtual void SetSelfUpdateFlags() = 0;
};

// The texts of installation (GBK).
// 当前需要整理 %d 个文件,请稍后...
inline constexpr char kInstallStatusFormat[] =
    "\xB5\xB1\xC7\xB0\xD0\xE8\xD2\xAA\xD5\xFB\xC0\xED %d \xB8\xF6\xCE\xC4\xBC\xFE,"
    "\xC7\xEB\xC9\xD4\xBA\xF3...";
// 文件改名不成功,不能够被更新!请关闭所有客户端后重试 (after the target's name)
inline constexpr char kInstallCannotReplaceMessage[] =
    "\xCE\xC4\xBC\xFE\xB8\xC4\xC3\xFB\xB2\xBB\xB3\xC9\xB9\xA6,\xB2\xBB\xC4\xDC\xB9\xBB\xB1\xBB"
    "\xB8\xFC\xD0\xC2!\xC7\xEB\xB9\xD8\xB1\xD5\xCB\xF9\xD3\xD0\xBF\xCD\xBB\xA7\xB6\xCB\xBA\xF3"
    "\xD6\xD8\xCA\xD4";
// 磁盘空间不足,文件夹 %s 不能写入,请清理磁盘空间后重新启动更新程序!
// (%s: the folder a file of the archive could not be written to, for lack of space)
inline constexpr char kInstallDiskFullFormat[] =
    "\xB4\xC5\xC5\xCC\xBF\xD5\xBC\xE4\xB2\xBB\xD7\xE3,\xCE\xC4\xBC\xFE\xBC\xD0 %s "
    "\xB2\xBB\xC4\xDC\xD0\xB4\xC8\xEB,\xC7\xEB\xC7\xE5\xC0\xED\xB4\xC5\xC5\xCC\xBF\xD5"
    "\xBC\xE4\xBA\xF3\xD6\xD8\xD0\xC2\xC6\xF4\xB6\xAF\xB8\xFC\xD0\xC2\xB3\xCC\xD0\xF2!";
// Trace lines, each followed by a name.
// 错误的压缩文件:
inline constexpr char kTraceBadMember[] =
    "\xB4\xED\xCE\xF3\xB5\xC4\xD1\xB9\xCB\xF5\xCE\xC4\xBC\xFE:";
// 成功处理资源包文件->
inline constexpr char kTracePackMerged[] =
    "\xB3\xC9\xB9\xA6\xB4\xA6\xC0\xED\xD7\xCA\xD4\xB4\xB0\xFC\xCE\xC4\xBC\xFE->";
// 资源包文件写入失败->
inline constexpr char kTracePackFailed[] =
    "\xD7\xCA\xD4\xB4\xB0\xFC\xCE\xC4\xBC\xFE\xD0\xB4\xC8\xEB\xCA\xA7\xB0\xDC->";
// 将文件_bak删除:
inline constexpr char kTraceBackupDeleted[] = "\xBD\xAB\xCE\xC4\xBC\xFE_bak\xC9\xBE\xB3\xFD:";
// 将文件改名为_bak:
inline constexpr char kTraceRenamedToBackup[] =
    "\xBD\xAB\xCE\xC4\xBC\xFE\xB8\xC4\xC3\xFB\xCE\xAA_bak:";
// 文件不能创建,文件存在:
inline constexpr char kTraceCannotCreate[] =
    "\xCE\xC4\xBC\xFE\xB2\xBB\xC4\xDC\xB4\xB4\xBD\xA8,\xCE\xC4\xBC\xFE\xB4\xE6\xD4\xDA:";
// Y-->成功创建文件:
inline constexpr char kTraceFileWritten[] = "Y-->\xB3\xC9\xB9\xA6\xB4\xB4\xBD\xA8\xCE\xC4\xBC\xFE:";
// !解出一个空文件:
inline constexpr char kTraceEmptyFile[] =
    "!\xBD\xE2\xB3\xF6\xD2\xBB\xB8\xF6\xBF\xD5\xCE\xC4\xBC\xFE:";
// 写入文件失败:
inline constexpr char kTraceWriteFailed[] = "\xD0\xB4\xC8\xEB\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC:";

inline constexpr char kUpdaterExeName[] = "Kesta.exe";
inline constexpr char kNewUpdaterExeName[] = "KestaOL.exe";
inline constexpr char kBackupSuffix[] = "_bak";

// The archive path from its first "." on is exactly ".zip" (so the name holds one "." only).
bool IsInstallableArchiveName(const std::string& archivePath);

// A relative path that stays below the working directory: no drive, no leading separator,
// no ".." component ("\" and "/" both separate).
bool IsRelativeMemberName(const std::string& name);

// A relative name (IsRelativeMemberName) whose existing folders and file, symbolic links
// followed, all stay inside the game folder (the working directory). What does not exist yet
// would be made below it.
bool StaysInGameFolder(const std::string& name);

// Installs the archive at archivePath (a program path, normally "patch/" + its name). True when
// it was installed and deleted, or when its name is not one installation takes (then nothing
// happens). False when it cannot be opened, a member reads short or cannot be written, a patch
// pack is malformed or cannot be merged, or a target can be neither overwritten nor replaced
// (the user is told, and OnExit ends the window); the archive then stays for the next run. A
// write that fails for lack of space (ENOSPC, EDQUOT) tells the user which folder needs room
// (kInstallDiskFullFormat), without ending the window.
bool InstallPatchArchive(IInstallView& view, const std::string& archivePath);

// The same without the name rule: for an archive whose name the caller has checked already.
bool InstallZipArchive(IInstallView& view, const std::string& archivePath);
