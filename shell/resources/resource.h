#ifndef SHELL_RESOURCES_RESOURCE_H_
#define SHELL_RESOURCES_RESOURCE_H_

// The application icon, also the window class's icon.
#define IDI_APP_ICON 101

#endif  // SHELL_RESOURCES_RESOURCE_H_
