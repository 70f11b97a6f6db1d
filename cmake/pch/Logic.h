// Headers that most of the program's units include, compiled once per library (see
// MOVARA_PRECOMPILED_HEADERS in the top-level CMakeLists.txt). Every unit still includes what it
// uses; this only saves the compiler from parsing the same headers again and again.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QString>
