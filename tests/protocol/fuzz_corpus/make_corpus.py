#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into the folders beside this
script: one folder per target, one small file per seed, built from frames as
the reader sends them. Run it again after changing a target's input layout
and commit what it writes."""

import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))


def frame(command1, command2, payload=b""):
    """A whole frame with its checksum, as the reader sends it."""
    body = bytes([0x4B, 0x57, 0x4F, 0x01, command1, command2, 0x02, len(payload)])
    if payload:
        body += bytes([0x03]) + payload
    body += bytes([0x04])
    checksum = 0
    for b in body:
        checksum ^= b
    return body + bytes([checksum])


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


def interrupt(code, payload_hex=""):
    return frame(0x90, code, h(payload_hex))


# Tag reports, one of each shape the decoder knows.
TAG_REPORTS = {
    "id_rssi_antenna": "0104 3008abcd 021234 0501",
    "all_fixed_fields": "0103010203 02fff0 0407 0503 060d3e60 070102 08abcd 0964 0a3000 0b2a",
    "memory": "0303 010202 aabb 0901",
    "memory_of_length_0": "0301 0000 00 0501 01023008",
    "application_info": "0104 3008abcd 7002aabbcc",
    "empty_id": "0100 0501",
    "half_an_id": "0104 3008",
    "unknown_bytes": "ff0c 0501",
    "cut_off_rssi": "050102ff",
    "antenna_twice": "0501 0502 021234",
    "long_id": "010c e28011606000020a1b2c3d4e 0201f4 0502 060d2c50",
}

# Parser error seeds: a frame damaged at each place the parser checks.
GOOD = frame(0x01, 0x02, h("00000501"))
DAMAGED = {
    "bad_start_byte_2": h("4b4b") + GOOD,
    "bad_start_byte_3": h("4b5750") + GOOD,
    "bad_command_start": h("4b574f02") + GOOD,
    "bad_length_start": h("4b574f01010103") + GOOD,
    "bad_payload_start": h("4b574f010101020104") + GOOD,
    "bad_checksum_start": GOOD[:-2] + h("05") + GOOD,
    "bad_checksum": GOOD[:-1] + bytes([GOOD[-1] ^ 0xFF]) + GOOD,
    "cut_in_the_payload": GOOD[:10],
    "zero_length_then_payload_start": h("4b574f010101020003"),
}


def receive_path():
    """[chunking][flags][command bytes if flags is odd] received bytes."""
    seeds = {}

    def add(name, stream, chunking=0, sent=None):
        header = bytes([chunking]) + (bytes([1, sent[0], sent[1]]) if sent else bytes([0]))
        seeds[name] = header + stream

    heartbeat = interrupt(0x01, "00")
    add("heartbeat", heartbeat)
    add("heartbeat_bytewise", heartbeat, chunking=1)
    add("heartbeat_twice_in_chunks", heartbeat * 2, chunking=5)
    for name, payload in TAG_REPORTS.items():
        add("tag_" + name, interrupt(0x02, payload), chunking=len(name) % 9)
    add("state_changed", interrupt(0x03, "00") + interrupt(0x03, "10") + interrupt(0x03, "01") + interrupt(0x03, "02"), 3)
    add("status_register", interrupt(0x04, "0000000000000102"))
    add("boot_up_finished", interrupt(0x05, "01"))
    add("notification", interrupt(0x06, "04aabb"))
    add("application", interrupt(0x07, "0102030405"))
    add("operation_result", interrupt(0x08, "070002abcd"), 2)
    add("operation_result_too_short", interrupt(0x08, "07"))
    add("gpio_values", interrupt(0x09, "80000001"))
    add("interrupt_class_unknown_code", interrupt(0x0a, "01") + interrupt(0x00, ""))
    add("response_reader_id", frame(0x01, 0x01, h("00345678")))
    add("response_frequency", frame(0x02, 0x02, h("000104020d2c500d3e60")), 4)
    add("response_single_inventory",
        frame(0x50, 0x01, h("000302 0b01043008abcd0212340501 0401020102")) + frame(0x50, 0x01, h("000301 0401020103")), 16)
    add("response_param", frame(0x03, 0x31, h("000102034b574f01")))
    add("response_empty", frame(0x03, 0x21))
    add("response_of_255_bytes", frame(0x70, 0x01, bytes(range(255))), 0)
    add("response_of_255_bytes_in_chunks", frame(0x70, 0x01, bytes(range(255))), 40)
    add("mixed_stream",
        heartbeat + interrupt(0x02, TAG_REPORTS["id_rssi_antenna"]) + frame(0x50, 0x02, h("00"))
        + interrupt(0x08, "0900") + interrupt(0x02, TAG_REPORTS["memory"]) + frame(0x03, 0x31, h("000102")), 11)
    for name, stream in DAMAGED.items():
        add("damaged_" + name, stream, 1)
    add("damaged_answer_resent", h("4b574f010101020104") + frame(0x01, 0x01, h("00345678")), 0, sent=(0x01, 0x01))
    add("checksum_error_resent", GOOD[:-1] + bytes([GOOD[-1] ^ 1]), 3, sent=(0x01, 0x02))
    add("garbage", bytes((i * 37 + 11) & 0xFF for i in range(64)), 7)
    add("start_bytes_only", h("4b574f") * 8, 2)
    return seeds


def frame_parser():
    """[chunking seed] received bytes."""
    seeds = {}
    streams = receive_path()
    for name in ("heartbeat", "tag_id_rssi_antenna", "tag_all_fixed_fields", "tag_memory",
                 "tag_application_info", "response_single_inventory", "response_of_255_bytes", "mixed_stream",
                 "damaged_bad_checksum", "damaged_bad_payload_start", "garbage"):
        stream = streams[name][2:]
        seeds[name] = bytes([len(name)]) + stream
    for name, payload in TAG_REPORTS.items():
        seeds["raw_tag_" + name] = bytes([0]) + h(payload)
    return seeds


# The commands of fuzz_answers.cpp in the order of its table, each with
# answers as the reader gives them: lists of (kind, payload) blocks, kind as
# in that target (0 answer, 1 operation result, 2 raw bytes, 3 + 4 * code an
# interrupt). A plain string stands for one answer block.
ANSWERS = [
    ("getReaderID", ["00345678", "0034567800", "05"]),
    ("getReaderType", ["00000501"]),
    ("getHardwareRevision", ["0001000203", "000100"]),
    ("getSoftwareRevision", ["00000108"]),
    ("getBootloaderRevision", ["00000003"]),
    ("getCurrentSystem", ["bb", "22", "23"]),
    ("getCurrentState", ["00", "10", "02"]),
    ("getStatusRegister", ["0000000000000102", "00000000000001"]),
    ("getAntennaCount", ["0004", "0304"]),
    ("getAttenuation", ["00001e000a", "03001e000a"]),
    ("getFrequency", ["000104020d2c500d3e60", "000104020d2c50"]),
    ("getSensitivity", ["00ffb5ff9cffba"]),
    ("getLbtParams", ["000005006400c8ffa6", "0a"]),
    ("setSensitivity", ["00ffb6", "00ff"]),
    ("setAttenuation", ["00", "03"]),
    ("setFrequency", ["00"]),
    ("setLbtParams", ["00", "07"]),
    ("setHeartBeat", ["00"]),
    ("setAntennaPower", ["00", "04"]),
    ("restoreSettings", ["00"]),
    ("saveSettings", ["00"]),
    ("setParam", ["00"]),
    ("getParam", ["0005aabbcc", "00", "02"]),
    ("setReaderName", ["00", "0000"]),
    ("getReaderName", ["004c6162", "00", "05"]),
    ("setReaderLocation", ["00"]),
    ("getReaderLocation", ["0048616c6c"]),
    ("switchCommBaudrate", ["00", "09"]),
    ("switchCommInterface", ["00"]),
    ("sendBootloaderMessage", ["0502", ""]),
    ("getGpioCaps", ["0000000f0000000300000c00", "0000000f0000000300000c"]),
    ("getGpioDirection", ["00000003"]),
    ("setGpioDirection", ["00"]),
    ("getGpioValues", ["80000001"]),
    ("setGpioValues", ["00", "03"]),
    ("clearGpioValues", ["00"]),
    ("setAntennaSequence", ["00"]),
    ("getAntennaSequence", ["0002 0100000064 02000000c8", "0002 01000000"]),
    ("setWorkingAntenna", ["00"]),
    ("getWorkingAntenna", ["0002"]),
    ("acknowledgeStatusBit", ["00"]),
    ("doSingleInventory", [
        [(0, "000302 0b01043008abcd0212340501 0401020102"), (0, "000301 0401020103")],
        "000000", "05",
        [(0, "000202 0b01043008abcd0212340501 09")],
    ]),
    ("setCyclicInventory", ["00"]),
    ("readFromTag", [
        "0002abcd",
        [(0, "0107"), (1, "070002abcd")],
        [(0, "0107"), (1, "07a3")],
        "010700",
    ]),
    ("writeToTag", ["00", [(0, "0109"), (1, "0900")]]),
    ("lockTag", ["00", "05"]),
    ("killTag", ["00"]),
    ("customTagCommand", ["00aabb"]),
    ("readMultipleFromTag", ["00 02aabb 0411223344", "00 05aabb"]),
    ("applicationCommand", ["001122", [(0, "0107"), (1, "07001122")], [(0, "0107"), (1, "07")]]),
    ("activateNotification", ["00"]),
    ("deactivateNotification", ["00"]),
]


def answers():
    """[command][flags] blocks of [kind][length][bytes]."""
    seeds = {}

    def block(kind, payload):
        return bytes([kind, len(payload)]) + payload

    for index, (name, replies) in enumerate(ANSWERS):
        for number, reply in enumerate(replies):
            blocks = [(0, reply)] if isinstance(reply, str) else reply
            body = b"".join(block(kind, h(payload)) for kind, payload in blocks)
            seeds["%s_%d" % (name, number)] = bytes([index, 0]) + body
    # Deprecated RF commands, and answers with company.
    names = [name for name, _ in ANSWERS]
    seeds["setAttenuation_deprecated"] = bytes([names.index("setAttenuation"), 1]) + block(0, h("00"))
    seeds["getReaderID_after_heartbeat"] = bytes([0, 0]) + block(3 + 4 * 1, h("00")) + block(0, h("00345678"))
    seeds["getReaderID_after_tag_report"] = (bytes([0, 0]) + block(3 + 4 * 2, h(TAG_REPORTS["id_rssi_antenna"]))
                                             + block(0, h("00345678")))
    seeds["getReaderID_after_garbage"] = bytes([0, 0]) + block(2, h("4b574f0101")) + block(0, h("00345678"))
    seeds["getReaderID_damaged_then_whole"] = (bytes([0, 0]) + block(2, h("4b574f010101020104"))
                                               + block(0, h("00345678")))
    return seeds


def write(folder, seeds):
    path = os.path.join(HERE, folder)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for name, content in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(content)


if __name__ == "__main__":
    write("receivepath", receive_path())
    write("answers", answers())
    write("frameparser", frame_parser())
