// Text between Windows' UTF-16 and the UTF-8 the rest of the code speaks.
#pragma once

#include <string>
#include <vector>

std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

// The program's command line as UTF-8, the program's name first, whatever
// the console's code page.
std::vector<std::string> command_line();
