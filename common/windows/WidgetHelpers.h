// Small helpers of the windows.
#pragma once

class QComboBox;

// The width of the widest item text of a combo box plus 20 pixels; 0 when it has no items.
int ComboDropDownWidth(const QComboBox* combo);
