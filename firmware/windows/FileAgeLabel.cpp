/*
 * Restyles one label from an optional age and leaves its text to the caller; a null label is
 * ignored.
 */
#include "firmware/windows/FileAgeLabel.h"

#include "common/Colors.h"
#include "firmware/FileAge.h"

#include <QLabel>

void ShowFileAge(std::optional<uint32_t> age, QLabel* label)
{
    if (!label) return;
    QFont font = label->font();
    if (!age) {
        font.setBold(false);
        label->setFont(font);
        // A default palette drops the colour an earlier call set, so the label takes its inherited
        // colours again.
        label->setPalette(QPalette());
        label->setToolTip(QString());
        return;
    }
    font.setBold(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ColorFromBGR(FileAgeColour(*age, kFileAgeColourLimit)));
    label->setFont(font);
    label->setPalette(palette);
    label->setToolTip(QString::fromStdString(FileAgeHint(*age)));
}
