// The About box: dialog 100 of the program's resources, one read-only text about the download
// component and its authors. It closes with its close box, Enter or Escape.
#include "ui/win32/main_window_win32.h"

namespace {

const char kAboutText[] =
    "Quillon 多线程断点续传下载组件\r\n"
    "Quillon multi-threaded, resumable download component\r\n"
    "\r\n"
    "它用最多 16 条连接同时下载一个文件（HTTP 或 FTP），每条连接负责自己的一段；"
    "下载中断后从停下的地方继续，先完成的连接会接过慢连接剩下的一部分。\r\n"
    "It fetches one file over HTTP or FTP with up to 16 connections at once, each with a byte "
    "range of its own. An interrupted download goes on from where it stopped, and a connection "
    "that finishes early takes over part of a slower one's range.\r\n"
    "\r\n"
    "作者 / Authors: the Quillon developers\r\n"
    "E-mail: quillon@example.org\r\n"
    "Web: https://quillon.example.org\r\n";

INT_PTR CALLBACK AboutProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      SetDlgItemTextW(dialog, IDC_ABOUT_TEXT, WideFromUtf8(kAboutText).c_str());
      // The text to read, not selected: the caret at its start.
      HWND text = GetDlgItem(dialog, IDC_ABOUT_TEXT);
      SetFocus(text);
      SendMessageW(text, EM_SETSEL, 0, 0);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      EndDialog(dialog, IDCANCEL);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void ShowAboutBox(HWND parent) {
  // Modal: its own loop goes on dispatching the main loop's timers and posts.
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_ABOUTBOX), parent, &AboutProc, 0);
}
