#!/usr/bin/env python3
"""Writes the shipped simulated network: the network description, one device model per product and
the matching text base (windows-1251), so that text numbers of the models and the text base always
agree. Run from the repository root:  python3 driver/sim/make_models.py
The generated files are committed; the build does not run this script."""

import math
import os
import re
from xml.sax.saxutils import quoteattr

OUT = os.path.join("resources", "data")


def shared_constants():
    """The node address's and bit rate's objects, as the program defines them for its loader."""
    with open(os.path.join("common", "NodeAddressObjects.h"), encoding="utf-8") as f:
        text = f.read()
    return {name: int(value, 16) for name, value in re.findall(r"\b(k\w+) = (0x[0-9A-Fa-f]+);", text)}


SHARED = shared_constants()
# The motor data sit right after the address and bit rate.
MOTOR_INDEX = 0x2002
KEY = 0x5A3C9E01
VENDOR = 0x00000A5C

# Units (enumeration 7) and prefixes (enumeration 6) of the text base; codes are list positions.
UNITS = ["@", "В@V", "А@A", "Гц@Hz", "об/мин@rpm", "Н*м@N*m", "°C@°C", "с@s", "Вт@W", "%@%", "Ом@Ohm",
         "Гн@H", "рад@rad", "имп@pulse", "ч@h", "кг*м^2@kg*m^2", "об/мин/с@rpm/s", "мин@min"]
U = {name.split("@")[1] or "-": code for code, name in enumerate(UNITS)}
PREFIXES = ["@", "к@k", "М@M", "м@m", "~m@~m", "н@n", "Г@G", "д@d"]
P = {"": 0, "k": 1, "M": 2, "m": 3, "u": 4, "n": 5, "G": 6, "d": 7}

ENUMS = {
    6: PREFIXES,
    7: UNITS,
    56: ["Неизвестное устройство@Unknown device", "Сервопривод СП-4@Servo drive SD-4@СП-4@SD-4",
         "Преобразователь частоты ПЧ-7@Frequency converter FC-7@ПЧ-7@FC-7", "CAN_prog@CAN_prog"],
    13: ["Без группы@No group", "Идентификация@Identification", "Двигатель@Motor", "Настройка привода@Drive setup",
         "Регулятор скорости@Speed controller", "Регулятор тока@Current controller",
         "Регулятор положения@Position controller", "Входы и выходы@Inputs and outputs", "Защиты@Protection",
         "Журнал аварий@Fault history", "Монитор@Monitor", "Связь@Communication", "Осциллограф@Oscilloscope",
         "Служебные@Service", "Загрузчик@Bootloader"],
    14: ["Без группы@No group", "Идентификация@Identification", "Двигатель@Motor", "Настройка привода@Drive setup",
         "Характеристика U/f@V/f curve", "Регулятор скорости@Speed controller", "Входы и выходы@Inputs and outputs",
         "Защиты@Protection", "Журнал аварий@Fault history", "Монитор@Monitor", "Связь@Communication",
         "Осциллограф@Oscilloscope", "Служебные@Service", "Загрузчик@Bootloader"],
    15: ["Без группы@No group", "Идентификация@Identification", "Загрузчик@Bootloader"],
    100: ["Скорость@Speed", "Момент@Torque", "Положение@Position"],
    101: ["Выкл@Off", "Вкл@On"],
    102: ["Нет аварии@No fault", "Перегрузка по току@Overcurrent", "Перенапряжение@Overvoltage",
          "Пониженное напряжение@Undervoltage", "Перегрев радиатора@Heatsink overheat",
          "Перегрев двигателя@Motor overheat", "Неисправность датчика@Encoder fault", "Потеря связи@Communication loss",
          "Превышение скорости@Overspeed", "Ошибка следования@Following error"],
    103: ["Выбег@Coast", "Торможение@Ramp", "Быстрый останов@Quick stop"],
    104: ["Готов@Ready", "Работа@Running", "Авария@Fault", "Останов@Stopping"],
    105: ["Не используется@Unused", "Пуск@Run", "Сброс аварии@Fault reset", "Реверс@Reverse",
          "Внешняя авария@External fault", "Скорость 1@Preset 1", "Скорость 2@Preset 2"],
    106: ["Не используется@Unused", "Готов@Ready", "Работа@Running", "Авария@Fault",
          "Скорость достигнута@At speed", "Тормоз@Brake"],
    107: ["Инкрементный@Incremental", "Абсолютный@Absolute", "Резольвер@Resolver", "Без датчика@Sensorless"],
    108: ["125 кбит/с@125 kBit/s", "250 кбит/с@250 kBit/s", "500 кбит/с@500 kBit/s", "1 Мбит/с@1 MBit/s"],
    109: ["Линейная@Linear", "Квадратичная@Quadratic", "Многоточечная@Multi-point"],
}

TEXTS = {}  # (ru, en, short) -> [textid, sets]


def text_id(ru, en, short=None, sets=0):
    key = (ru, en, short or ru)
    if key not in TEXTS:
        TEXTS[key] = [len(TEXTS) + 1, sets]
    elif sets:
        TEXTS[key][1] = sets
    return TEXTS[key][0]


def scale(x):
    """Scale base and Q for a scale factor: base / 2^Q as near x as 16 bits allow."""
    if x == 1:
        return 0, 0
    q = 0
    while q < 31 and abs(x) * 2 ** (q + 1) < 32767:
        q += 1
    return round(x * 2 ** q), q


class E:
    """One element: names, type and attributes of the device model file."""

    def __init__(self, ru, en, type, access="ro", short=None, sets=0, unit="-", prefix="", dec=0, k=1.0, **attrs):
        self.ru, self.en, self.short, self.sets = ru, en, short, sets
        self.attrs = {"type": type}
        if access != "ro":
            self.attrs["access"] = access
        if type == "FLOAT":
            self.attrs.update(unit=U[unit], prefix=P[prefix], dec=dec)
        else:
            sbase, sq = scale(k)
            for name, value in (("unit", U[unit]), ("prefix", P[prefix]), ("dec", dec), ("sbase", sbase), ("sq", sq)):
                if value:
                    self.attrs[name] = value
        self.attrs.update(attrs)


# The command and handshake objects of the drives: a write to any of them makes the drive do
# something (run, stop, save its memory, start its bootloader, arm its trigger, set its clock), so
# none is a parameter. The models list each with access "cmd" (access class 0, as a controller lists
# what is no parameter, yet writable), and no parameter set carries them; driver/README.md lists
# them from this table. Index: the subindexes (None: every writable one).
COMMAND_OBJECTS = {
    0x2502: None,  # the drive's commands: run, stop, fault reset, reverse
    0x2506: [1, 2],  # the fault and event banks' request and answer
    0x2520: [1],  # the device clock's date and time (a write sets the clock)
    0x2540: [1, 2],  # the test modes: mode and test number
    0x2610: None,  # the command interpreter of the non-volatile memory
    0x2700: None,  # the bootloader switch
    0x2701: None,  # the bootloader's command, challenges, answers, address and erase mask
    0x2710: None,  # the SD card's interpreter
    0x2711: None,  # the SD card interpreter's parameters
    0x5150: None,  # the recorder's control word, channel addresses and reserves
    0x5151: None,  # the recorder's point request
    0x5160: None,  # the recorder's trigger
}
# Objects the program's panels write as commands: they stay writable ("rw") for the program, which
# never loads them from a set (its comparison refuses them, its saves leave them unmarked).
PANEL_COMMANDS = {0x2502}


def command_access(index, sub, e):
    """The access a writable element of COMMAND_OBJECTS gets ("cmd"); None leaves its own."""
    if index not in COMMAND_OBJECTS or index in PANEL_COMMANDS or "access" not in e.attrs:
        return None
    subs = COMMAND_OBJECTS[index]
    return "cmd" if subs is None or sub in subs else None


class Model:
    def __init__(self, name):
        self.name = name
        self.lines = []
        self.current = 0  # the index of the object being written

    def element_xml(self, e, extra):
        tid = text_id(e.ru, e.en, e.short, e.sets)
        attrs = dict(extra)
        attrs["text"] = tid
        attrs.update(e.attrs)
        access = command_access(self.current, int(extra.get("sub", 0)), e)
        if access:
            attrs["access"] = access
        body = " ".join("%s=%s" % (k, quoteattr(fmt(v))) for k, v in attrs.items())
        return "<e %s/>" % body

    def single(self, index, group, e):
        self.current = index
        self.lines.append("  <!-- %s -->" % e.en)
        self.lines.append("  " + self.element_xml(e, {"index": "0x%04X" % index, "group": group}))

    def obj(self, index, ru, en, group, subs):
        tid = text_id(ru, en)
        self.current = index
        self.lines.append("  <!-- %s -->" % en)
        self.lines.append('  <object index="0x%04X" text="%d" group="%d">' % (index, tid, group))
        for k, e in enumerate(subs, 1):
            self.lines.append("    " + self.element_xml(e, {"sub": k}))
        self.lines.append("  </object>")

    def bootloader(self, flash, **attrs):
        # The resident bootloader (driver/README.md): its protocol, cores, processor codes, flash
        # regions and timing.
        body = " ".join("%s=%s" % (k, quoteattr(fmt(v))) for k, v in attrs.items())
        self.lines.append("  <!-- Resident bootloader -->")
        self.lines.append("  <bootloader %s>" % body)
        for start, size in flash:
            self.lines.append('    <flash start="0x%06X" size="0x%X"/>' % (start, size))
        self.lines.append("  </bootloader>")

    def write(self, path, response_us=150, nv_ms=300, trigger=0, recorder_bits=16, recorder_block=False):
        with open(path, "w", encoding="utf-8") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n')
            f.write("<!-- Device model of the simulated %s; written by driver/sim/make_models.py. -->\n" % self.name)
            extra = ' trigger="0x%04X"' % trigger if trigger else ""
            if recorder_bits != 16:
                extra += ' recorder_bits="%d"' % recorder_bits
            if recorder_block:
                extra += ' recorder_block="1"'
            f.write('<drive name=%s response_us="%d" nv_ms="%d"%s>\n' % (quoteattr(self.name), response_us, nv_ms,
                                                                      extra))
            f.write("\n".join(self.lines) + "\n</drive>\n")


def fmt(v):
    if isinstance(v, float):
        return repr(v)
    return str(v)


def common_identity(m, g, product, revision, group_enum):
    m.single(0x1000, g, E("Тип устройства", "Device type", "U32", value="0x00020192"))
    m.single(0x1001, g, E("Регистр ошибок", "Error register", "U8"))
    m.single(0x1017, g, E("Период сердцебиения", "Heartbeat period", "U16", "rw", unit="s", prefix="m",
                          short="Сердцебиение", value=1000, min=0, max=65535, **{"def": 1000}))
    m.obj(0x1018, "Идентификация", "Identity", g, [
        E("Код производителя", "Vendor ID", "U32", value="0x%08X" % VENDOR),
        E("Код изделия", "Product code", "U32", value="0x%08X" % product),
        E("Номер версии", "Revision number", "U32", value="0x%08X" % revision),
        E("Заводской номер", "Serial number", "U32", value=1)])
    m.obj(0x2007, "Хэш словаря", "Dictionary hash", g,
          [E("Хэш словаря, слово %d" % k, "Dictionary hash, word %d" % k, "U32", short="Хэш %d" % k)
           for k in range(1, 5)])
    m.obj(0x2534, "Группы параметров", "Parameter groups", g,
          [E("Перечисление групп", "Group enumeration", "U16", value=group_enum)])
    m.obj(0x2600, "Ключ производителя", "Manufacturer key", g,
          [E("Ключ производителя", "Manufacturer key", "U32", value="0x%08X" % KEY)])


def motor(m, g, rated_current, rated_speed, with_encoder):
    subs = [
        E("Номинальный ток", "Rated current", "U16", "rw", unit="A", dec=1, k=0.1, value=rated_current,
          min=1, max=5000, **{"def": rated_current}),
        E("Номинальное напряжение", "Rated voltage", "U16", "rw", unit="V", value=380, min=24, max=690,
          **{"def": 380}),
        E("Номинальная скорость", "Rated speed", "U16", "rw", unit="rpm", value=rated_speed, min=100, max=12000,
          **{"def": rated_speed}),
        E("Номинальная частота", "Rated frequency", "U16", "rw", unit="Hz", dec=1, k=0.1, value=500, min=10,
          max=4000, **{"def": 500}),
        E("Число пар полюсов", "Pole pairs", "U8", "rw", value=2, min=1, max=32, **{"def": 2}),
        E("Сопротивление статора", "Stator resistance", "FLOAT", "rw", unit="Ohm", dec=3, value=1.25, min=0.001,
          max=100.0, **{"def": 1.25}),
        E("Индуктивность статора", "Stator inductance", "FLOAT", "rw", unit="H", prefix="m", dec=2, value=12.5,
          min=0.01, max=1000.0, **{"def": 12.5}),
        E("Момент инерции ротора", "Rotor inertia", "FLOAT", "rw", unit="kg*m^2", dec=3, value=0.012,
          min=0.0, max=10.0, **{"def": 0.012}, short="Инерция"),
        E("Номинальный момент", "Rated torque", "SFLOAT", "rw", unit="N*m", dec=2, value=9.55, min=0.1,
          max=1000.0, **{"def": 9.55}),
        E("Номинальная мощность", "Rated power", "U16", "rw", unit="W", prefix="k", dec=2, k=0.01, value=150,
          min=1, max=50000, **{"def": 150}),
        E("Защита двигателя от перегрева", "Motor overheat protection", "U8", "rw", sets=101, value=1,
          max=1, **{"def": 1}, short="Защита от перегрева"),
        E("Максимальная температура двигателя", "Motor temperature limit", "I16", "rw", unit="°C", value=130,
          min=-40, max=200, **{"def": 130}, short="Темп. двигателя макс."),
    ]
    if with_encoder:
        subs += [
            E("Тип датчика положения", "Encoder type", "U8", "rw", sets=107, value=0, max=3, **{"def": 0}),
            E("Разрешение датчика", "Encoder resolution", "U32", "rw", unit="pulse", value=4096, min=1,
              max=1048576, **{"def": 4096}),
        ]
    m.obj(MOTOR_INDEX, "Параметры двигателя", "Motor data", g, subs)


def setup(m, g, max_speed, position):
    modes = 2 if position else 1
    m.obj(0x2010, "Режим работы", "Operating mode", g, [
        E("Режим управления", "Control mode", "U8", "rw", sets=100, value=0, max=modes, **{"def": 0}, enforce=1),
        E("Способ останова", "Stop mode", "U8", "rw", sets=103, value=1, max=2, **{"def": 1}),
        E("Задание скорости", "Speed set-point", "I16", "rw", unit="rpm", value=1500, min=-max_speed,
          max=max_speed, **{"def": 0}),
        E("Время разгона", "Acceleration time", "U16", "rw", unit="s", dec=2, k=0.01, value=200, min=1,
          max=60000, **{"def": 200}),
        E("Время торможения", "Deceleration time", "U16", "rw", unit="s", dec=2, k=0.01, value=200, min=1,
          max=60000, **{"def": 200}),
        E("Максимальная скорость", "Maximum speed", "U16", "rw", unit="rpm", value=max_speed, min=0,
          max=max_speed, **{"def": max_speed}),
        E("Минимальная скорость", "Minimum speed", "U16", "rw", unit="rpm", value=0, min=0, max=max_speed),
        E("Частота ШИМ", "PWM frequency", "U16", "rw", unit="Hz", prefix="k", dec=1, k=0.1, value=80, min=20,
          max=160, **{"def": 80}, enforce=1),
        E("Ограничение тока", "Current limit", "IQ16", "rw", unit="%", k=100, q=15, value=29491, min=0,
          max=32767, **{"def": 29491}),
        E("Ограничение момента", "Torque limit", "IQ16", "rw", unit="%", k=100, q=15, value=29491, min=0,
          max=32767, **{"def": 29491}),
        E("Автосброс аварий", "Automatic fault reset", "U8", "rw", sets=101, value=0, max=1),
        E("Число попыток автосброса", "Fault reset attempts", "U8", "rw", value=3, max=10, **{"def": 3},
          short="Попыток автосброса"),
        E("Задержка автосброса", "Fault reset delay", "U16", "rw", unit="s", prefix="m", value=5000, max=60000,
          **{"def": 5000}),
        E("Пароль наладчика", "Adjuster password", "U32", "master", value=0),
        E("Заводской номер платы", "Board serial number", "U32", "master", value=73120),
        E("Калибровка тока фазы U", "Phase U current calibration", "I16", "master", value=12, min=-512, max=512),
        E("Калибровка тока фазы V", "Phase V current calibration", "I16S", "master", value=-7, min=-512,
          max=512),
        E("Калибровка тока фазы W", "Phase W current calibration", "I16", "master", value=3, min=-512, max=512),
        E("Режим отладки", "Debug mode", "U8", "rw2", sets=101, value=0, max=1),
    ])
    m.obj(0x2011, "Фиксированные скорости", "Preset speeds", g,
          [E("Фиксированная скорость %d" % k, "Preset speed %d" % k, "I16", "rw", unit="rpm", value=250 * k,
             min=-max_speed, max=max_speed, **{"def": 250 * k}, short="Скорость %d" % k) for k in range(1, 9)])
    m.obj(0x2900, "Параметры пользователя", "User parameters", g,
          [E("Параметр пользователя %d" % k, "User parameter %d" % k, "I32", "rw", short="Польз. %d" % k)
           for k in range(1, 33)])


def speed_controller(m, g):
    m.obj(0x2200, "Регулятор скорости", "Speed controller", g, [
        E("Коэффициент усиления", "Proportional gain", "IQ32", "rw", q=16, value=163840, min=0, max=6553600,
          **{"def": 163840}, short="Kp"),
        E("Постоянная интегрирования", "Integral time", "U16", "rw", unit="s", prefix="m", value=20, min=1,
          max=10000, **{"def": 20}, short="Ti"),
        E("Коэффициент дифференцирования", "Derivative gain", "IQ32", "rw", q=16, value=0, min=0, max=655360,
          short="Kd"),
        E("Постоянная фильтра скорости", "Speed filter time", "U16", "rw", unit="s", prefix="m", value=2,
          max=1000, **{"def": 2}),
        E("Прямая связь по скорости", "Speed feed-forward", "IQ16", "rw", unit="%", k=100, q=15, value=0,
          max=32767),
        E("Ограничение интегратора", "Integrator limit", "IQ16", "rw", unit="%", k=100, q=15, value=32767,
          max=32767, **{"def": 32767}),
        E("Адаптация коэффициентов", "Gain adaptation", "U8", "rw", sets=101, value=0, max=1),
        E("Усиление на малой скорости", "Low-speed gain", "IQ32W", "rw", q=16, value=98304, min=0,
          max=6553600, **{"def": 98304}),
        E("Порог малой скорости", "Low-speed threshold", "U16", "rw", unit="rpm", value=100, max=3000,
          **{"def": 100}),
    ])


def current_controller(m, g):
    m.obj(0x2210, "Регулятор тока", "Current controller", g, [
        E("Коэффициент усиления по оси q", "q-axis gain", "IQ32", "rw", q=16, value=45875, max=6553600,
          **{"def": 45875}, short="Kp q"),
        E("Постоянная интегрирования по оси q", "q-axis integral time", "U16", "rw", unit="s", prefix="u",
          value=800, min=10, max=65000, **{"def": 800}, short="Ti q"),
        E("Коэффициент усиления по оси d", "d-axis gain", "IQ32", "rw", q=16, value=45875, max=6553600,
          **{"def": 45875}, short="Kp d"),
        E("Постоянная интегрирования по оси d", "d-axis integral time", "U16", "rw", unit="s", prefix="u",
          value=800, min=10, max=65000, **{"def": 800}, short="Ti d"),
        E("Развязка осей", "Axis decoupling", "U8", "rw", sets=101, value=1, max=1, **{"def": 1}),
        E("Ограничение напряжения", "Voltage limit", "IQ16", "rw", unit="%", k=100, q=15, value=31130,
          max=32767, **{"def": 31130}),
        E("Компенсация мёртвого времени", "Dead-time compensation", "U16", "rw", unit="s", prefix="n", value=1500,
          max=10000, **{"def": 1500}),
        E("Фильтр тока", "Current filter", "U16", "rw", unit="s", prefix="u", value=100, max=5000,
          **{"def": 100}),
    ])


def position_controller(m, g):
    m.obj(0x2220, "Регулятор положения", "Position controller", g, [
        E("Коэффициент усиления", "Proportional gain", "IQ32", "rw", q=16, value=655360, max=65536000,
          **{"def": 655360}, short="Kp"),
        E("Допустимая ошибка следования", "Following error window", "U32", "rw", unit="pulse", value=20000,
          max=10000000, **{"def": 20000}),
        E("Окно позиционирования", "Position window", "U32", "rw", unit="pulse", value=50, max=100000,
          **{"def": 50}),
        E("Скорость поиска нуля", "Homing speed", "I16", "rw", unit="rpm", value=100, min=-1000, max=1000,
          **{"def": 100}),
        E("Способ поиска нуля", "Homing method", "U8", "rw", value=1, max=35, **{"def": 1}),
        E("Программный предел вперёд", "Positive software limit", "I32", "rw", unit="pulse", value=100000000,
          min=-2000000000, max=2000000000, **{"def": 100000000}, short="Предел +"),
        E("Программный предел назад", "Negative software limit", "I32", "rw", unit="pulse", value=-100000000,
          min=-2000000000, max=2000000000, **{"def": -100000000}, short="Предел -"),
        E("Заданное положение", "Target position", "I32", "rw", unit="pulse", value=0, min=-2000000000,
          max=2000000000),
        E("Электронный редуктор, числитель", "Electronic gear numerator", "U16", "rw", value=1, min=1,
          max=65535, **{"def": 1}, short="Редуктор, числ."),
        E("Электронный редуктор, знаменатель", "Electronic gear denominator", "U16", "rw", value=1, min=1,
          max=65535, **{"def": 1}, short="Редуктор, знам."),
    ])
    m.obj(0x2230, "Технологический регулятор", "Process controller", g, [
        E("Задание регулятора", "Process set-point", "IQ16", "rw", unit="%", k=100, q=15, value=16384, max=32767),
        E("Обратная связь регулятора", "Process feedback", "IQ16", "ro", unit="%", k=100, q=15, value=16000,
          dyn="follow", src="0x2230.01", tau=3000, noise=40),
        E("Коэффициент усиления регулятора", "Process gain", "IQ32", "rw", q=16, value=65536, max=6553600),
        E("Время интегрирования регулятора", "Process integral time", "U16", "rw", unit="s", prefix="m",
          value=1000, max=60000),
        E("Время дифференцирования регулятора", "Process derivative time", "U16", "rw", unit="s", prefix="m",
          value=0, max=60000),
        E("Разрешение регулятора", "Process controller enable", "U8", "rw", sets=101, value=0, max=1),
    ])


def io(m, g, inputs, outputs):
    m.obj(0x2300, "Дискретные входы", "Digital inputs", g,
          [E("Состояние входов", "Input states", "U32", value=0b101)] +
          [E("Вход %d" % k, "Input %d" % k, "BITS", base="bin", width=1, shift=k - 1, word=1)
           for k in range(1, inputs + 1)])
    m.obj(0x2301, "Функции входов", "Input functions", g,
          [E("Функция входа %d" % k, "Input %d function" % k, "U8", "rw", sets=105, value=min(k, 6), max=6,
             short="Вход %d" % k) for k in range(1, inputs + 1)])
    m.obj(0x2310, "Дискретные выходы", "Digital outputs", g,
          [E("Состояние выходов", "Output states", "U32", "rw", value=0b11)] +
          [E("Выход %d" % k, "Output %d" % k, "BITS", "rw", base="bin", width=1, shift=k - 1, word=1)
           for k in range(1, outputs + 1)])
    m.obj(0x2311, "Функции выходов", "Output functions", g,
          [E("Функция выхода %d" % k, "Output %d function" % k, "U8", "rw", sets=106, value=min(k, 5), max=5,
             short="Выход %d" % k) for k in range(1, outputs + 1)])
    m.obj(0x2320, "Аналоговые входы", "Analogue inputs", g, [
        E("Аналоговый вход 1", "Analogue input 1", "IQ16", unit="V", q=12, value=20480, dyn="follow",
          offset=20480, noise=12, short="АВх 1"),
        E("Аналоговый вход 2", "Analogue input 2", "IQ16W", unit="V", q=12, value=4096, dyn="follow", offset=4096,
          noise=12, short="АВх 2"),
        E("Усиление входа 1", "Input 1 gain", "IQ32", "rw", q=16, value=65536, max=655360, **{"def": 65536}),
        E("Смещение входа 1", "Input 1 offset", "IQ16", "rw", unit="V", q=12, value=0, min=-40960, max=40960),
        E("Усиление входа 2", "Input 2 gain", "IQ32", "rw", q=16, value=65536, max=655360, **{"def": 65536}),
        E("Смещение входа 2", "Input 2 offset", "IQ16", "rw", unit="V", q=12, value=0, min=-40960, max=40960),
        E("Фильтр аналоговых входов", "Analogue input filter", "U16", "rw", unit="s", prefix="m", value=10,
          max=1000, **{"def": 10}),
    ])
    m.obj(0x2330, "Аналоговый выход", "Analogue output", g, [
        E("Источник аналогового выхода", "Analogue output source", "U16", "rw", value=0x2503, max=0xFFFF),
        E("Масштаб аналогового выхода", "Analogue output scale", "IQ32", "rw", q=16, value=65536, max=655360),
        E("Значение аналогового выхода", "Analogue output value", "IQ16", unit="V", q=12, value=16384,
          dyn="follow", src="0x2500.03", gain=4.5, abs=1),
    ])


def protection(m, g, with_encoder):
    m.obj(0x2400, "Уставки защит", "Protection thresholds", g, [
        E("Порог токовой защиты", "Overcurrent threshold", "IQ16", "rw", unit="%", k=100, q=15, value=32767,
          max=32767, **{"def": 32767}, enforce=1),
        E("Порог перенапряжения", "Overvoltage threshold", "U16", "rw", unit="V", value=780, min=400, max=900,
          **{"def": 780}, enforce=1),
        E("Порог пониженного напряжения", "Undervoltage threshold", "U16", "rw", unit="V", value=400, min=200,
          max=600, **{"def": 400}),
        E("Порог перегрева радиатора", "Heatsink temperature limit", "I16", "rw", unit="°C", value=85, min=40,
          max=110, **{"def": 85}),
        E("Порог превышения скорости", "Overspeed threshold", "U16", "rw", unit="rpm", value=4000, max=12000,
          **{"def": 4000}),
        E("Постоянная времени I2t", "I2t time constant", "U16", "rw", unit="s", value=60, min=1, max=600,
          **{"def": 60}),
        E("Порог обрыва фазы", "Phase loss threshold", "IQ16", "rw", unit="%", k=100, q=15, value=3277,
          max=32767, **{"def": 3277}),
        E("Реакция на аварию", "Fault reaction", "U8", "rw", sets=103, value=2, max=2, **{"def": 2}),
    ])
    names = [("Токовая защита", "Overcurrent protection"), ("Защита по напряжению", "Voltage protection"),
             ("Тепловая защита", "Thermal protection"), ("Защита по связи", "Communication protection")]
    if with_encoder:
        names.append(("Защита датчика", "Encoder protection"))
    m.obj(0x2401, "Разрешение защит", "Protection enable", g,
          [E("Маска защит", "Protection mask", "U32", "rw", value=(1 << len(names)) - 1, **{"def": 31})] +
          [E(ru, en, "BITS", "rw", sets=101, base="enum", width=1, shift=k, word=1)
           for k, (ru, en) in enumerate(names)])
    m.obj(0x2402, "Слово аварий", "Fault word", g, [
        E("Слово аварий", "Fault word", "U32", value=0x2301),
        E("Код последней аварии", "Last fault code", "BITS", base="hex", width=8, shift=0, word=1, short="Код"),
        E("Счётчик аварий", "Fault counter", "BITS", base="dec", width=4, shift=8, word=1),
        E("Класс аварии", "Fault class", "BITS", base="dec", width=4, shift=12, word=1),
    ])
    m.obj(0x2450, "Журнал аварий", "Fault history", g + 1,
          [E("Авария %d" % k, "Fault %d" % k, "U16", sets=102, value=[3, 1, 0, 4, 8, 0, 2, 1][k % 8])
           for k in range(1, 17)])
    m.obj(0x2451, "Время аварий", "Fault times", g + 1,
          [E("Время аварии %d" % k, "Fault %d time" % k, "U32",
             value=(8 + k) << 27 | 5 << 23 | 24 << 17 | (k % 24) << 12 | (7 * k % 60) << 6 | (11 * k % 60))
           for k in range(1, 17)])


def monitor(m, g, position, power_kw):
    subs = [
        E("Состояние привода", "Drive state", "U8", sets=104, value=1),
        E("Задание скорости на входе регулятора", "Speed reference", "I16", unit="rpm", dyn="follow",
          src="0x2010.03", short="Задание"),
        E("Скорость", "Speed", "I16", unit="rpm", dyn="follow", src="0x2010.03", tau=400, noise=2),
        E("Ток двигателя", "Motor current", "IQ16", unit="A", q=12, dyn="follow", src="0x2500.03", abs=1,
          gain=9.5, offset=2048, tau=50, noise=150),
        E("Ток по оси d", "d-axis current", "IQ16", unit="A", q=12, dyn="follow", noise=60),
        E("Ток по оси q", "q-axis current", "IQ16", unit="A", q=12, dyn="follow", src="0x2500.04", tau=20,
          noise=80),
        E("Напряжение звена постоянного тока", "DC link voltage", "U16", unit="V", dyn="follow", offset=540,
          noise=1.5, short="Напряжение DC"),
        E("Выходное напряжение", "Output voltage", "U16", unit="V", dyn="follow", src="0x2500.03", abs=1,
          gain=0.25, noise=1),
        E("Выходная частота", "Output frequency", "I16", unit="Hz", dec=1, k=0.1, dyn="follow", src="0x2500.03",
          gain=0.333),
        E("Момент", "Torque", "IQ16", unit="%", k=100, q=15, dyn="follow", src="0x2500.04", gain=0.64,
          offset=-1300),
        E("Выходная мощность", "Output power", "FLOAT", unit="W", prefix="k", dec=2, dyn="follow",
          src="0x2500.03", abs=1, gain=power_kw / 1500.0, noise=0.01),
        E("Температура радиатора", "Heatsink temperature", "I16", unit="°C", dyn="follow", src="0x2500.04",
          abs=1, gain=0.0015, offset=28, tau=60000, value=30),
        E("Температура двигателя", "Motor temperature", "I16", unit="°C", dyn="follow", src="0x2500.04", abs=1,
          gain=0.002, offset=25, tau=120000, value=27),
        E("Наработка", "Operating time", "U32", unit="min", dyn="counter", rate=1 / 60.0, value=81234),
        E("Слово состояния", "Status word", "U32", value=0b0011 | 0 << 4),
        E("Готовность", "Ready", "BITS", base="bin", width=1, shift=0, word=15),
        E("Работа", "Running", "BITS", base="bin", width=1, shift=1, word=15),
        E("Авария", "Fault", "BITS", base="bin", width=1, shift=2, word=15),
        E("Предупреждение", "Warning", "BITS", base="bin", width=1, shift=3, word=15),
        E("Текущий режим", "Active mode", "BITS", sets=100, base="enum", width=2, shift=4, word=15),
        E("Текущая авария", "Active fault", "U16", sets=102, value=0),
        E("Напряжение сети", "Mains voltage", "FLOAT", unit="V", dec=1, dyn="follow", offset=380.0, noise=1.0),
        E("Тепловая нагрузка I2t", "I2t load", "U8", unit="%", dyn="follow", src="0x2500.04", abs=1,
          gain=0.002, tau=30000, value=20),
        E("Счётчик включений", "Power-on counter", "U32", value=412),
    ]
    if position:
        subs += [
            E("Положение", "Position", "I32", unit="pulse", dyn="counter", rate=10240.0),
            E("Ошибка следования", "Following error", "I32", unit="pulse", dyn="follow", noise=4),
        ]
    m.obj(0x2500, "Монитор", "Monitor", g, subs)
    m.obj(0x2520, "Часы устройства", "Device clock", g, [
        E("Дата и время", "Date and time", "U32", "rw", dyn="clock"),
        E("Часовой пояс", "Time zone", "I8", "rw", unit="h", value=3, min=-12, max=14, **{"def": 3}),
    ])


def communication(m, g, node_default):
    # The node address and bit rate stand where the program's loader refuses to write them.
    address = E("Адрес узла", "Node address", "U8", "master", value=node_default, min=1, max=127,
                **{"def": node_default})
    bit_rate = E("Скорость CAN", "CAN bit rate", "U8", "master", sets=108, value=3, max=3, **{"def": 3})
    assert SHARED["kNodeAddressSubindex"] == 0 and SHARED["kBitRateSubindex"] == 0
    # Their texts keep the numbers they had as the first elements of the communication object.
    text_id("Связь", "Communication")
    for e in (address, bit_rate):
        text_id(e.ru, e.en, e.short, e.sets)
    m.single(SHARED["kNodeAddressIndex"], g, address)
    m.single(SHARED["kBitRateIndex"], g, bit_rate)
    m.obj(0x2580, "Связь", "Communication", g, [
        E("Тайм-аут связи", "Communication time-out", "U16", "rw", unit="s", prefix="m", value=0, max=60000),
        E("Реакция на потерю связи", "Communication loss reaction", "U8", "rw", sets=103, value=1, max=2,
          **{"def": 1}),
        E("Счётчик ошибок CAN", "CAN error counter", "U16", value=0),
    ])


def scope(m, g, channels):
    m.obj(0x2800, "Каналы осциллографа", "Oscilloscope channels", g,
          [E("Канал осциллографа %d" % k, "Oscilloscope channel %d" % k, "U32", "rw", short="Канал %d" % k)
           for k in range(1, channels + 1)])
    m.obj(0x2801, "Настройка осциллографа", "Oscilloscope setup", g, [
        E("Период записи", "Sampling period", "U16", "rw", unit="s", prefix="u", value=1000, min=50, max=60000,
          **{"def": 1000}),
        E("Число точек", "Points", "U16", "rw", value=256, min=16, max=4096, **{"def": 256}),
        E("Резерв", "Reserved", "NONE"),
    ])


def recorder_trigger(m, g, index):
    """The recorder's trigger: .01 command and state, .02/.03 source object, .04 mode, .05/.06 value or
    range, .07 prehistory share of 2^24."""
    m.obj(index, "Триггер осциллографа", "Oscilloscope trigger", g, [
        E("Состояние триггера", "Trigger state", "U32", "rw"),
        E("Индекс источника триггера", "Trigger source index", "U32", "rw"),
        E("Подындекс источника триггера", "Trigger source subindex", "U32", "rw"),
        E("Режим триггера", "Trigger mode", "U32", "rw"),
        E("Уставка триггера", "Trigger value", "U32", "rw"),
        E("Максимум диапазона триггера", "Trigger range maximum", "U32", "rw"),
        E("Предыстория", "Prehistory", "U32", "rw"),
    ])


def recorder(m, g, channels, rate):
    """The recorder: .01 marker, .02 Control, .03 on one address object per channel (U32, which the
    program counts), U16 reserves up to .0A, .0B the sampling rate (U16: a U32 would count as a
    channel); 0x5151.00 the point request and answer."""
    subs = [E("Регистратор", "Recorder", "U32", value=1),
            E("Управление регистратором", "Recorder control", "U32", "rw")]
    subs += [E("Адрес канала регистратора %d" % k, "Recorder channel %d address" % k, "U32", "rw",
               short="Адрес канала %d" % k) for k in range(1, channels + 1)]
    subs += [E("Резерв регистратора %d" % k, "Recorder reserve %d" % k, "U16", "rw")
             for k in range(channels + 3, 0x0B)]
    subs.append(E("Частота записи регистратора", "Recorder sampling rate", "U16", unit="Hz", value=rate))
    m.obj(0x5150, "Регистратор", "Recorder", g, subs)
    m.single(0x5151, g, E("Запрос точки регистратора", "Recorder point request", "U32", "rw"))


def service(m, g, bases, programmer):
    for k, (ru, en, v1, v2) in enumerate(bases):
        m.obj(0x2100 + k, ru, en, g, [E(ru + ", масштаб", en + ", scale", "U16", value=v1),
                                      E(ru + ", формат", en + ", format", "U16", value=v2)])
    m.obj(0x2610, "Командный интерпретатор", "Command interpreter", g, [
        E("Команда", "Command", "U16", "rw", value=0),
        E("Состояние команды", "Command state", "U8", value=0),
        E("Выполнение команды", "Command progress", "U8", unit="%", value=0),
        E("Код ошибки команды", "Command error code", "U16", value=0),
    ])
    bootloader_objects(m, g + 1, programmer)


def bootloader_objects(m, b, programmer):
    """The bootloader's switch 0x2700.00, its record 0x2701 and the erasable sectors 0x2702.00."""
    m.single(0x2700, b, E("Интерпретатор загрузчика", "Bootloader switch", "U16", "rw", value=0))
    m.obj(0x2701, "Загрузчик", "Bootloader", b, [
        E("Команда загрузчика", "Bootloader command", "U16", "rw"),
        E("Статус загрузчика", "Bootloader status", "U16"),
        E("Запрос 1", "Challenge 1", "U32", "rw"),
        E("Запрос 2", "Challenge 2", "U32", "rw"),
        E("Запрос 3", "Challenge 3", "U32", "rw"),
        E("Запрос 4", "Challenge 4", "U32", "rw"),
        E("Ответ 1", "Answer 1", "U32", "rw"),
        E("Ответ 2", "Answer 2", "U32", "rw"),
        E("Ответ 3", "Answer 3", "U32", "rw"),
        E("Ответ 4", "Answer 4", "U32", "rw"),
        E("Адрес программирования", "Programming address", "U32", "rw"),
        E("Тип процессора", "CPU type", "U16", value=0),  # the application reads 0; the bootloader its code
        E("Маска стирания", "Erase mask", "U16", "rw", value=0xFFFF, **{"def": 0xFFFF}),
        E("Версия загрузчика", "Bootloader version", "U16", value=programmer),
        E("Контрольная сумма", "Checksum", "U32"),
    ])
    m.single(0x2702, b, E("Стираемые сектора", "Erasable sectors", "U16", value=0xFFFF))


def banks_and_clock(m, g):
    """The fault and event banks' objects, the fault word whose text names the fault codes, and a
    second date-time word on the drive clock."""
    m.obj(0x2506, "Банки аварий и событий", "Fault and event banks", g, [
        E("Запрос банка", "Bank request", "U32", "cmd"),
        E("Ответ банка", "Bank answer", "U32", "cmd"),
        E("Данные записи, младшее слово", "Record data, low word", "U32"),
        E("Данные записи, старшее слово", "Record data, high word", "U32"),
    ])
    m.single(0x250F, g, E("Часы", "Clock", "U32", "rw", dyn="clock"))
    m.obj(0x2532, "Аварии", "Faults", g, [E("Слово аварии", "Fault word", "U32", sets=102)])


def commands(m, g):
    """The drive's command object: each element a command that a write of 1 gives."""
    m.obj(0x2502, "Команды", "Commands", g, [
        E("Пуск", "Run", "U8", "rw"),
        E("Стоп", "Stop", "U8", "rw"),
        E("Сброс аварии", "Fault reset", "U8", "rw"),
        E("Реверс", "Reverse", "U8", "rw"),
    ])


def sd_card(m, g):
    """The SD card's interpreter: command and status word, and its parameters (the handshake of its
    commands, no parameters of the drive)."""
    m.single(0x2710, g, E("Интерпретатор SD-карты", "SD card interpreter", "U32", "cmd"))
    m.obj(0x2711, "Параметры SD-карты", "SD card parameters", g, [
        E("Длина пакета SD", "SD packet length", "U32", "cmd"),
        E("Позиция в файле SD", "SD file position", "U32", "cmd"),
        E("Резерв SD 3", "SD reserved 3", "U32", "cmd"),
        E("Имя SD, символы 1-4", "SD name, characters 1-4", "U32", "cmd"),
        E("Имя SD, символы 5-8", "SD name, characters 5-8", "U32", "cmd"),
        E("Имя SD, символы 9-12", "SD name, characters 9-12", "U32", "cmd"),
        E("Резерв SD 7", "SD reserved 7", "U32", "cmd"),
        E("Элементы каталога SD", "SD catalogue entries", "U32", "cmd"),
        E("Свободно на SD", "SD free sectors", "U32", "cmd"),
        E("Объём SD", "SD total sectors", "U32", "cmd"),
    ])


def test_modes(m, g):
    """The test modes: mode, test number (the output mask in mode 3), result."""
    m.obj(0x2540, "Режимы тестирования", "Test modes", g, [
        E("Режим тестирования", "Test mode", "U32", "cmd"),
        E("Номер теста", "Test number", "U32", "cmd"),
        E("Результат теста", "Test result", "U32"),
    ])


def vf_curve(m, g):
    m.obj(0x2020, "Характеристика U/f", "V/f curve", g,
          [E("Тип характеристики", "Curve type", "U8", "rw", sets=109, value=0, max=2, **{"def": 0})] +
          [E("Частота точки %d" % k, "Point %d frequency" % k, "U16", "rw", unit="Hz", dec=1, k=0.1,
             value=100 * k, max=4000, **{"def": 100 * k}, short="f%d" % k) for k in range(1, 6)] +
          [E("Напряжение точки %d" % k, "Point %d voltage" % k, "U16", "rw", unit="V", value=76 * k, max=690,
             **{"def": 76 * k}, short="U%d" % k) for k in range(1, 6)] +
          [E("Подъём напряжения", "Voltage boost", "IQ16", "rw", unit="%", k=100, q=15, value=983, max=6554),
           E("Компенсация скольжения", "Slip compensation", "IQ16", "rw", unit="%", k=100, q=15, value=0,
             max=32767)])
    m.obj(0x2910, "Профиль скорости", "Speed profile", g,
          [E("Время участка %d" % k, "Segment %d time" % k, "U16", "rw", unit="s", dec=1, k=0.1, value=50 * k,
             max=36000, short="t%d" % k) for k in range(1, 9)] +
          [E("Скорость участка %d" % k, "Segment %d speed" % k, "I16", "rw", unit="rpm", value=150 * k,
             min=-3000, max=3000, short="n%d" % k) for k in range(1, 9)])


SD4_TRIGGER = 0x5160


def hw_code(text):
    alphabet = "0123456789A ,.-/"
    return int("".join("%X" % alphabet.index(c) for c in text), 16)


def sw_date(y, mo, d):
    return (y - 2000) << 9 | mo << 5 | d


def main():
    sd4_product = hw_code("2.1 ") << 16 | 1
    sd4_revision = sw_date(2024, 5, 17) << 16 | 0x0304
    fc7_product = hw_code("1.0 ") << 16 | 2
    fc7_revision = sw_date(2023, 11, 2) << 16 | 0x0112

    sd4 = Model("SD-4 servo drive")
    common_identity(sd4, 1, sd4_product, sd4_revision, 13)
    motor(sd4, 2, 125, 3000, True)
    setup(sd4, 3, 6000, True)
    speed_controller(sd4, 4)
    current_controller(sd4, 5)
    position_controller(sd4, 6)
    io(sd4, 7, 8, 6)
    protection(sd4, 8, True)
    monitor(sd4, 10, True, 1.2)
    communication(sd4, 11, 3)
    scope(sd4, 12, 8)
    service(sd4, 13, [("База тока", "Current base", 12500, 15), ("База напряжения", "Voltage base", 800, 15),
                      ("База скорости", "Speed base", 6000, 15), ("База частоты", "Frequency base", 500, 15)],
            programmer=1)
    sd4.bootloader([(0x3D8000, 0x20000)], protocol=1, cpu=2, units=1, erase_ms=25, program_us=4, startup_ms=300)

    fc7 = Model("FC-7 frequency converter")
    common_identity(fc7, 1, fc7_product, fc7_revision, 14)
    motor(fc7, 2, 160, 1500, False)
    setup(fc7, 3, 3000, False)
    vf_curve(fc7, 4)
    speed_controller(fc7, 5)
    io(fc7, 6, 6, 4)
    protection(fc7, 7, False)
    monitor(fc7, 9, False, 7.5)
    communication(fc7, 10, 9)
    scope(fc7, 11, 4)
    service(fc7, 12, [("База тока", "Current base", 16000, 15), ("База напряжения", "Voltage base", 800, 15),
                      ("База частоты", "Frequency base", 500, 15)], programmer=2)
    fc7.bootloader([(0x080000, 0x40000)], protocol=2, cores=2, cpu="0x00F9", units=1, erase_ms=20, program_us=2,
                   startup_ms=300, test1="A5A5A5A5 5A5A5A5A 01234567 89ABCDEF",
                   test2="0F1E2D3C 4B5A6978 8796A5B4 C3D2E1F0")

    # Objects added after the first models: their texts come last, so that no earlier text changes
    # its number.
    recorder_trigger(sd4, 12, SD4_TRIGGER)
    banks_and_clock(sd4, 13)
    sd_card(sd4, 13)
    test_modes(sd4, 13)
    banks_and_clock(fc7, 12)
    recorder(sd4, 12, 8, 1000)
    recorder(fc7, 11, 4, 500)
    commands(sd4, 13)
    commands(fc7, 12)

    # The programmer node that a CAN bootloader brings up in place of a drive whose firmware does not
    # start: its identity and the bootloader's objects (the simulated network gives it the drive's
    # own bootloader settings).
    prog = Model("CAN_prog")
    common_identity(prog, 1, hw_code("1.0 ") << 16 | 3, sw_date(2022, 3, 14) << 16 | 0x0100, 15)
    bootloader_objects(prog, 2, 1)

    simnet = os.path.join(OUT, "simnet")
    os.makedirs(simnet, exist_ok=True)
    sd4.write(os.path.join(simnet, "sd4.xml"), trigger=SD4_TRIGGER, recorder_bits=32, recorder_block=True)
    fc7.write(os.path.join(simnet, "fc7.xml"), response_us=250, nv_ms=600)
    prog.write(os.path.join(simnet, "can_prog.xml"))
    with open(os.path.join(simnet, "network.xml"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                "<!-- The simulated CANopen network: which drives are on the bus (driver/README.md). -->\n"
                '<network name="Simulated network" baudrate="1000" frame29="1">\n'
                '  <drive node="3" model="sd4.xml" serial="100234" sdcard="sdcard3"/>\n'
                '  <drive node="5" model="sd4.xml" serial="100235"/>\n'
                '  <drive node="9" model="fc7.xml" serial="200017"/>\n'
                "</network>\n")

    lines = ['<?xml version="1.0" encoding="windows-1251"?>', '<root CreationDateTime="17.10.2024 14:25:36">',
             "\t<params>"]
    for (ru, en, short), (tid, sets) in sorted(TEXTS.items(), key=lambda kv: kv[1][0]):
        attrs = "textid=\"%d\" name=%s ShortText=%s EngText=%s" % (tid, quoteattr(ru), quoteattr(short),
                                                                   quoteattr(en))
        if sets:
            attrs += ' sets="%d"' % sets
        lines.append("\t\t<param %s/>" % attrs)
    lines.append("\t</params>")
    lines.append("\t<enums>")
    for eid in sorted(ENUMS):
        lines.append('\t\t<enum id="%d">' % eid)
        for item in ENUMS[eid]:
            lines.append("\t\t\t<text text_par=%s/>" % quoteattr(item))
        lines.append("\t\t</enum>")
    lines.append("\t</enums>")
    lines.append("</root>")
    with open(os.path.join(OUT, "coTextBase_%08X.xml" % KEY), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp1251"))
    print("texts:", len(TEXTS))


if __name__ == "__main__":
    main()
