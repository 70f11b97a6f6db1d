/*
 * Translates the bootloader's raw numbers into values the program can branch on or show. The two
 * status readers can judge the same word differently: 0x0001 is Unclear to ReadStatusV1, which
 * wants a whole 0 for NotTaken, but NotTaken to ReadStatusV2, which looks at two bits only. The
 * functions share no state.
 */
#include "firmware/BootloaderObjects.h"

#include "common/Language.h"

namespace boot {

StatusV1 ReadStatusV1(uint32_t status)
{
    // The later rule wins: a status that says both finished and running is running.
    if (status & STATUS_RUNNING) return StatusV1::Running;
    // 0x1200 gives FinishedWithError, 0x2200 plain Finished because bit 13 is not tested, and
    // 0x1000, without the finished bit, falls through to Unclear.
    if (status & STATUS_FINISHED)
        return status & (STATUS_CRC_ERR | STATUS_TIME_OUT_ERR | STATUS_API_ERR) ? StatusV1::FinishedWithError
                                                                                 : StatusV1::Finished;
    if (status == 0) return StatusV1::NotTaken;
    return StatusV1::Unclear;
}

StatusV2 ReadStatusV2(uint32_t status)
{
    // 0x0300 yields 3 and so reads as Running; the error bits are masked off, so 0x8200 is still
    // Finished.
    switch ((status >> 8) & 3) {
    case 0: return StatusV2::NotTaken;
    case 2: return StatusV2::Finished;
    default: return StatusV2::Running;
    }
}

std::string ProgrammerCommandName(int code)
{
    switch (code) {
    case CMD_NOTHING: return TranslateText("Ничего не делать").toStdString();
    case CMD_CLEAR: return TranslateText("Сбросить статус").toStdString();
    case CMD_ERASE: return TranslateText("Очистить Flash-память").toStdString();
    case CMD_PROGRAM: return TranslateText("Прошить Flash-память").toStdString();
    case CMD_CRC: return TranslateText("Проверить CRC").toStdString();
    case CMD_REBOOT: return TranslateText("Перезагрузить процессор").toStdString();
    case CMD_TEST_BLOCK: return TranslateText("Проверить тестовый блок данных").toStdString();
    case CMD_CORE1: return TranslateText("Переключиться на ядро 1").toStdString();
    case CMD_CORE2: return TranslateText("Переключиться на ядро 2").toStdString();
    default: return TranslateText("Неизвестная команда").toStdString();
    }
}

// Several codes share entry 1, so an index cannot be turned back into its code.
int CpuTypeIndex(uint32_t code)
{
    switch (code) {
    case 0: return 0;
    case 2:
    case 156:
    case 158:
    case 232:
    case 239:
    case 250:
    case 254: return 1;
    case 0xF001: return 2;
    case 249:
    case 255: return 3;
    case 5: return 4;
    default: return -1;
    }
}

}  // namespace boot
