#ifndef NOTICE_H
#define NOTICE_H

// What the client and the bundled server print after their name and version
// for --version, in the GNU form.
inline const char* const versionNotice =
    "Copyright (C) 2026 Hello Client developers\n"
    "License GPLv2+: GNU GPL version 2 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

#endif
