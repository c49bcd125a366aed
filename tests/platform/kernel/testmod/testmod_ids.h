// Numbers of the test module's resources, shared by its script and the tests.
#pragma once

#define IDS_TYPE_NAME     1
#define IDS_PAGE_NAME     2
#define IDS_GREETING      10
#define IDS_ENGLISH_ONLY  11
#define IDS_GERMAN_ONLY   12
#define IDS_EMPTY         13
#define IDS_ESCAPES       14
#define IDS_LONG          15

#define IDD_ABOUT         1
#define IDD_FILEINFO      200
#define IDC_FILENAME      1001
#define IDC_PREVIEW       1002
#define IDC_PROGRESS      1003

#define IDI_FILETYPE      207
#define IDI_MIXED         208
#define IDB_TOOLBOX       1
#define IDR_TYPELIB       1
