// UTF-8 <-> the browser's UTF-16 strings (BSTR), for the web views.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <string>

std::string Utf8FromBstr(const BSTR text);
// A new BSTR (SysFreeString it); nullptr when out of memory. Invalid UTF-8 becomes U+FFFD.
BSTR BstrFromUtf8(const std::string& utf8);
