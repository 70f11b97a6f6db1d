// The device tabs of the main window: every identified node gets a tab, kept in node order, whose
// entry in DeviceList holds the node's identity and caption. A node that leaves loses its tab, its
// request lists and its dictionary. GUI thread only; the window side goes through CoreWin().
#pragma once

#include "canopen/DeviceList.h"

#include <string>

// Entries in use, from the start of DeviceList (one per tab).
int DeviceEntryCount();

// The device's caption: type name, hardware and software versions, software date and identity
// codes, with the manufacturer key when it is not 0. Sets the entry's type name and caption.
void MakeDeviceCaption(TDeviceEntry& entry);

// Inserts the device in node order and gives it a tab; the first tab becomes the current device.
// A node that already has a tab gets its entry renewed instead of a second tab.
void AddNodeTab(TDeviceEntry entry);
// Removes the node's tab and entry; the selected tab index afterwards (0 when the node had none).
int MUF_DELETE_NODE_FROM_PANEL(int node);
// A node that left: its tab, its request lists and its dictionary.
void MUF_DELETE_NODE_BY_NODE_NUM(int node);
// Removes every node, first tab first.
void RemoveAllNodes();

// Shows the current node's dictionary in the main tree (tree mode of the device, chosen once by
// whether the dictionary has groups) and leaves the core idle.
void ShowNodeOdTree();
