#ifndef CASE_NAME_H
#define CASE_NAME_H

// A test case's name made from a text that is not one (a file, a program,
// an option): its words run together, each with a capital.

#include <cctype>
#include <string>

inline std::string
camelCase(const std::string& text)
{
    std::string name;
    bool wordStart = true;
    for(char ch : text)
    {
        const unsigned char c = static_cast<unsigned char>(ch);
        if(!std::isalnum(c))
        {
            wordStart = true;
            continue;
        }
        name += wordStart ? static_cast<char>(std::toupper(c)) : ch;
        wordStart = false;
    }
    return name;
}

#endif
