/*
 * Writes a terminator into the last byte of each text field; a shorter text is unchanged, while
 * one filling its field loses its last character.
 */
#include "engine/src/store/UpConfigRecord.h"

namespace nexlo {

void TerminateRecordTexts(UpConfigRecord& record) {
    record.appName[sizeof record.appName - 1] = '\0';
    record.systemText[sizeof record.systemText - 1] = '\0';
    record.appPath[sizeof record.appPath - 1] = '\0';
    record.appVersion[sizeof record.appVersion - 1] = '\0';
    record.iniPath[sizeof record.iniPath - 1] = '\0';
    record.iniVersion[sizeof record.iniVersion - 1] = '\0';
}

}  // namespace nexlo
