#ifndef SHELL_LOCAL_DATA_FOLDER_H_
#define SHELL_LOCAL_DATA_FOLDER_H_

#include <string>

// The host's own folder in the user's local application data folder
// ("%LOCALAPPDATA%\Tunora"), where it keeps what a user or a support desk
// looks at after a failed start or a crash. Empty when Windows names no
// local application data folder. Nothing is created here: the folder is
// made when something is first written to it.
std::wstring LocalDataFolder();

#endif  // SHELL_LOCAL_DATA_FOLDER_H_
