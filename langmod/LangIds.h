/*
 * Defines the dialog, control and string numbers that every language module's resources must use,
 * as plain preprocessor constants shared by each module source.
 */
#pragma once
// Resource numbers every language module carries. The program addresses them by
// number; the three module sources share this list so none of them drifts.

#define IDD_SELECT_DRIVE   501
#define IDD_EXIT           502

#define IDC_DRIVE_LIST     1000
#define IDC_EXIT_ICON      2171
#define IDC_EXIT_QUESTION  2172
#define IDC_EXIT_NO_AUTORUN 2173

#define IDS_MODULE_TEST    9000
#define IDS_BAD_CHARSET    10002
// The string numbers from here to IDS_EJECT_PREFIX run without gaps from 30000 to 30035, and each
// value must stay unique because a string table holds one text per number.
#define IDS_TITLE          30000
#define IDS_MENU_MOUNT     30001
#define IDS_MENU_DRIVES    30002
#define IDS_MENU_SETTINGS  30003
#define IDS_MENU_HISTORY   30004
#define IDS_MENU_EXIT      30005
#define IDS_UNMOUNT_ALL    30006
#define IDS_OPEN_DRIVE     30007
#define IDS_CHANGE_IMAGE   30008
#define IDS_OPEN_ARCHIVER  30009
#define IDS_UNMOUNT_DRIVE  30010
#define IDS_PERSISTENT     30011
#define IDS_AUTORUN        30012
#define IDS_CLEAR_HISTORY  30013
#define IDS_OPEN_TITLE     30014
// The workflow tests turn balloon titles back into ids by comparing loaded texts, so two of these
// ids with equal text in a module could not be told apart there.
#define IDS_MOUNTED        30015
#define IDS_MOUNT_FAILED   30016
#define IDS_UNMOUNT_FAILED 30017
#define IDS_UNMOUNTED      30018
#define IDS_ALL_EMPTIED    30019
#define IDS_FILTER_IMAGES  30020
#define IDS_FILTER_ALL     30021
#define IDS_ALL_UNMOUNTED  30022
#define IDS_ALL_IN_USE     30023
#define IDS_ALREADY_RUNNING 30024
#define IDS_RUNNING        30025
#define IDS_NO_AUTORUN     30026
#define IDS_EXIT_QUESTION  30027
#define IDS_IMAGE_MISSING  30028
#define IDS_BAD_FORMAT     30029
#define IDS_BUS_INSTALL    30030
#define IDS_BUS_REPAIR     30031
#define IDS_NO_LABEL       30032
#define IDS_EMPTY_LIST     30033
#define IDS_ALREADY_MOUNTED 30034
#define IDS_EJECT_PREFIX   30035
