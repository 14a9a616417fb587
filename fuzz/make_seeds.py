#!/usr/bin/env python3
"""Writes the seed corpus in fuzz/corpus/ from wire samples: what the service and the channels really
send, plus the malformed cases the unit tests know. The audio seeds come from small files made with sox
(e.g. `sox -n -r 16000 -c 1 -b 16 short.flac synth 0.1 sine 440 vol 0.3`, likewise short.wav, a 48 kHz
stereo FLAC and an 8-bit WAV) and are only rewritten when --audio is given. update_feed/service_feed is
the feed talvo-service serves, saved from it.
    fuzz/make_seeds.py [--audio DIR]"""
import argparse
import os
import struct

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def write(target, name, data):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- standard codec ---------------------------------------------------------------------------------
def size(n):
    if n < 254:
        return bytes([n])
    if n <= 0xFFFF:
        return bytes([254]) + struct.pack("<H", n)
    return bytes([255]) + struct.pack("<I", n)


def enc(v, out):
    if v is None:
        out += b"\x00"
    elif v is True:
        out += b"\x01"
    elif v is False:
        out += b"\x02"
    elif isinstance(v, int):
        if -(2**31) <= v < 2**31:
            out += b"\x03" + struct.pack("<i", v)
        else:
            out += b"\x04" + struct.pack("<q", v)
    elif isinstance(v, float):
        out += b"\x06"
        out += b"\x00" * ((-len(out)) % 8)
        out += struct.pack("<d", v)
    elif isinstance(v, str):
        b = v.encode()
        out += b"\x07" + size(len(b)) + b
    elif isinstance(v, bytes):
        out += b"\x08" + size(len(v)) + v
    elif isinstance(v, list):
        out += b"\x0c" + size(len(v))
        for e in v:
            enc(e, out)
    elif isinstance(v, dict):
        out += b"\x0d" + size(len(v))
        for k, e in v.items():
            enc(k, out)
            enc(e, out)
    return out


def encode(*values):
    out = bytearray()
    for v in values:
        enc(v, out)
    return bytes(out)


codec = {
    # the paste channel: the call, its answers
    "paste_call": encode("pasteIntoCursor", {"text": "Hallo Welt, das ist ein Test."}),
    "paste_call_umlauts": encode("pasteIntoCursor", {"text": "Grüße aus Köln – “Zitat” 🎙"}),
    "paste_ok": b"\x00\x01",
    "paste_bad_args": b"\x01" + encode("BAD_ARGS", "Expected a map with a text", None),
    "error_with_trace": bytes([1, 7, 1, ord("E"), 0, 0, 7, 1, ord("t")]),
    "nested": encode({"list": [1, 2**40, 1.5, "x", b"\x01\x02", None, True, False], "m": {"k": [[]]}}),
    "int32_list": bytes([9, 1, 0, 0, 1, 0, 0, 0]),
    "int64_list": bytes([10, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0]),
    "float64_list": bytes([11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F]),
    "float32_list": bytes([14, 1, 0, 0, 0, 0, 0x80, 0x3F]),
    "double": bytes([6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F]),
    "long_text": encode("a" * 300),
    # malformed, as the unit tests know them
    "bad_unknown_type": bytes([15]),
    "bad_big_integer": bytes([5, 1, ord("1")]),
    "bad_text_4gb": bytes([7, 255, 0xFF, 0xFF, 0xFF, 0xFF]),
    "bad_list_2g": bytes([12, 255, 0xFF, 0xFF, 0xFF, 0x7F, 0]),
    "bad_short_map": bytes([13, 2, 0, 0]),
    "bad_float64_cut": bytes([11, 1, 0, 0, 0, 0, 0, 0, 0]),
    "bad_trailing": bytes([0, 0]),
    "bad_deep": bytes([12, 1] * 300),
}
for name, data in codec.items():
    write("standard_codec", name, data)

# --- JSON answers of the dictation service ----------------------------------------------------------
user = ('{"id":"8c1d2f3a-0b7e-4d5c-9a61-3f2e1d0c9b8a","email":"ada@example.com","emailVerified":false,'
        '"name":"Ada","role":"user","createdAt":"2026-12-15T09:12:44.123Z","updatedAt":"2026-12-15T09:12:44.123Z"}')
backend = {
    "get_user": '{"user":' + user + "}",
    "get_user_null_role": '{"user":{"id":"u1","email":"a@b.de","emailVerified":true,"name":"Ada","role":null,'
    '"createdAt":"2024-01-01T10:00:00.000Z","updatedAt":"2024-01-02T10:00:00.000Z"}}',
    "user_settings": '{"use_recordings_for_training":false}',
    "feedback": '{"success":true,"message":"Thank you for your feedback!","feedback":{"id":"f1","category":"bug",'
    '"rating":4,"feedback":"Sehr gut","created_at":"2026-12-15T09:13:00.000Z"}}',
    "feedback_request": '{"category":"featureRequest","rating":5,"feedback":null}',
    "transcribe": '{"generated_text":"Hallo Welt","model":"pocketsphinx-en-us"}',
    "training": '{"training_id":"tr-1"}',
    "user_list": "[" + user + ",null]",
    "error_body": '{"error":{"code":"UNAUTHORIZED","message":"Unauthorized"}}',
    "bad_missing_email": '{"user":{"id":"u1","emailVerified":true,"name":"Ada",'
    '"createdAt":"2024-01-01T10:00:00.000Z","updatedAt":"2024-01-02T10:00:00.000Z"}}',
    "bad_date": '{"user":{"id":"u1","email":"a","emailVerified":true,"name":"A","createdAt":"yesterday",'
    '"updatedAt":"2024-13-45T99:00:00Z"}}',
    "bad_not_json": "<html>502 Bad Gateway</html>",
    "bad_number_types": '{"category":"bug","rating":4.5e300,"feedback":7}',
    "big_user_list": "[" + ",".join([user] * 1500) + "]",
}
for name, data in backend.items():
    write("backend_models", name, data)

# --- JSON answers and error bodies of the auth service -----------------------------------------------
auth = {
    "sign_in": '{"session_id":"0f6c","token":"tkn-1","expires_at":"2026-12-16T09:12:44.123Z","user":' + user + "}",
    "refresh": '{"expires_at":"2026-12-16T10:00:00.000Z"}',
    "refresh_null": '{"expires_at":null}',
    "sign_up_request": '{"name":"Ada","email":"ada@example.com","password":"correct horse"}',
    "reset": "true",
    "date_text": '"2026-12-16T10:00:00.000+01:00"',
    "error_credentials": '{"error":{"code":"INVALID_EMAIL_OR_PASSWORD","message":"Invalid email or password"}}',
    "error_exists": '{"error":{"code":"USER_ALREADY_EXISTS","message":"User already exists"}}',
    "error_flat": '{"error":"unauthorized"}',
    "error_code_number": '{"error":{"code":401,"message":"x"}}',
    "bad_offset_date": '{"expires_at":"2026-12-16T10:00:00.000+25:00"}',
    "bad_truncated": '{"session_id":"0f6c","token":',
    # a large answer lets the fuzzer try sizes near what the client reads
    "big_token": '{"session_id":"0f6c","token":"' + "t" * 300000 + '","expires_at":"2026-12-16T09:12:44.123Z",'
    '"user":' + user + "}",
}
for name, data in auth.items():
    write("auth_models", name, data)

# --- the redirect listener's request targets ---------------------------------------------------------
callbacks = {
    "session": "/callback?session_id=0f6c&token=tkn-1&expires_at=2026-12-16T09%3A12%3A44.123Z"
    "&refresh_cookie=talvo_session%3Dabc%3B%20Path%3D%2Fauth%3B%20HttpOnly%3B%20SameSite%3DStrict",
    "error": "/callback?error=access_denied%3Cscript%3E",
    "state": "/callback?session_id=0f6c&token=tkn-1&expires_at=2026-12-16T09%3A12%3A44.123Z"
    "&state=Vb3kq9_yA2-xPz0mNcR7tLw4sEe8uJh1oIf6gDa5bC0",
    "missing_token": "/callback?session_id=1&expires_at=2026-12-16T09:12:44Z",
    "bad_expiry": "/callback?session_id=1&token=t&expires_at=soon",
    "other_path": "/favicon.ico",
    "plus_and_percent": "/callback?session_id=a+b&token=%E2%82%AC%zz&expires_at=2026-12-16T09:12:44%2B02:00",
}
for name, data in callbacks.items():
    write("redirect_callback", name, data)

# --- the update feed ---------------------------------------------------------------------------------
def feed(items):
    return ('<?xml version="1.0" encoding="utf-8"?>\n<rss version="2.0" '
            'xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>Talvo</title>'
            + items + "</channel></rss>")


def item(version, url="https://example.org/Talvo.msix", notes="<p>Fixes</p>"):
    return ("<item><title>Talvo %s</title><sparkle:version>%s</sparkle:version><description><![CDATA[%s]]>"
            '</description><enclosure url="%s" sparkle:version="%s" type="application/octet-stream"/></item>'
            % (version, version, notes, url, version))


feeds = {
    "three_releases": feed(item("1.9.4") + item("1.10.0", notes="<h2>Neu</h2><p>Schneller &amp; besser</p>")
                           + item("1.2.0-beta1")),
    "short_version": feed('<item><sparkle:version>4711</sparkle:version><sparkle:shortVersionString>2.1'
                          '</sparkle:shortVersionString><enclosure url="http://h/a"/></item>'
                          '<item><enclosure url="http://h/b" sparkle:version="2.0.5"/></item>'),
    "no_items": feed(""),
    "bad_html": "<html><body>Not found",
    "bad_wrong_root": "<feed></feed>",
    "bad_no_channel": '<rss version="2.0"></rss>',
    "bad_no_version": feed('<item><title>X</title><enclosure url="http://h/x"/></item>'),
    "bad_version": feed(item("latest")),
    "bad_file_url": feed(item("2.0", url="file:///etc/passwd")),
    "bad_cut": feed(item("2.0"))[:-8],
    "lenient_versions": feed(item("v1.4.43") + item("2.0 beta") + item("1.4.43-rc1") + item("3.0 (see our site)")),
    "channels_and_systems": feed(
        '<item><sparkle:version>5.0</sparkle:version><sparkle:channel>beta</sparkle:channel>'
        '<enclosure url="https://h/beta"/></item>'
        '<item><sparkle:version>4.0</sparkle:version><enclosure url="https://h/mac" sparkle:os="macos"/>'
        '<enclosure url="https://h/arm" sparkle:os="windows-arm64"/><enclosure url="https://h/x64" '
        'sparkle:os="windows-x64"/><sparkle:deltas><enclosure url="https://h/d" sparkle:deltaFrom="3.0"/>'
        '</sparkle:deltas></item>'),
    "stylesheet_notes": feed(item("2.0", notes='<link rel="stylesheet" href="https://h/s.css"><style>p{}</style>'
                                     '<p>Neu <img src="https://h/i.png" alt="Bild"> &amp; besser</p>'
                                     '<ul><li>Eins</li><li>Zwei&nbsp;&#x2713;</li></ul><script>x()</script>')),
    "nested_notes": feed(item("2.0", notes="<div>" * 200 + "tief" + "</div>" * 200)),
    "xhtml_notes": feed('<item><sparkle:version>2.0</sparkle:version><description><p>Neu</p><ul><li>Eins</li>'
                        '</ul></description><enclosure url="https://h/a"/></item>'),
    "entities": '<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY e "aaaaaaaaaaaaaaaa">]>'
                + feed('<item><title>&e;&e;&e;</title><sparkle:version>2.0</sparkle:version>'
                       '<enclosure url="https://h/a"/></item>').split("?>", 1)[1],
}
for name, data in feeds.items():
    write("update_feed", name, data)

# --- the stored settings record ----------------------------------------------------------------------
settings = {
    "defaults": '{"theme_mode":"system","locale":"system","home_page_type":"expanded","auto_paste_type":'
    '"cursorViaClipboard","language_mode":"german","floating":false,"translucent":true,"hotkeys":[8589934855],'
    '"input_device_id":null,"enable_post_processing":true,"accepted_app_terms":false}',
    "changed": '{"theme_mode":"dark","locale":"system","home_page_type":"small","auto_paste_type":"cursorLegacy",'
    '"language_mode":"all","floating":true,"translucent":false,"hotkeys":[4294968069,8589934855],'
    '"input_device_id":"alsa:mic \\"1\\"","enable_post_processing":false,"accepted_app_terms":true}',
    "required_only": '{"theme_mode":"system","locale":"system"}',
    "nulls": '{"theme_mode":"system","locale":"system","home_page_type":null,"auto_paste_type":null,'
    '"language_mode":null,"floating":null,"translucent":null,"hotkeys":null,"input_device_id":null,'
    '"enable_post_processing":null,"accepted_app_terms":null}',
    "bad_theme": '{"theme_mode":"sepia","locale":"system"}',
    "bad_hotkey": '{"theme_mode":"dark","locale":"en","hotkeys":["a"]}',
    "bad_missing_locale": '{"theme_mode":"dark"}',
    "bad_not_json": "{not json",
}
for name, data in settings.items():
    write("app_settings", name, data)

# --- talvo-service: JSON bodies and the sign-on form (first byte: route; then header line, body) ------
service = {
    "sign_up": (0, "", '{"name":"Bea","email":"bea@example.com","password":"longenough"}'),
    "sign_up_short": (0, "", '{"name":"Bea","email":"bea@example.com","password":"short"}'),
    "sign_in": (1, "", '{"email":"Fuzz@Example.com ","password":"wrong password"}'),
    "sign_in_bad_email": (1, "", '{"email":"no-at-sign","password":"x"}'),
    "refresh": (2, "talvo_session=abc; other=1", ""),
    "reset": (3, "", '{"email":"ada@example.com"}'),
    "settings": (4, "", '{"use_recordings_for_training":true}'),
    "settings_bad": (4, "", '{"use_recordings_for_training":"yes"}'),
    "feedback": (5, "", '{"category":"bug","rating":4,"feedback":"Sehr gut"}'),
    "feedback_bad_rating": (5, "", '{"category":"general","rating":9007199254740993,"feedback":null}'),
    "get_user_bad_token": (0x86, "Bearer   ", ""),
    "get_user_lowercase": (0x86, "bearer nonsense", ""),
    "sign_on": (7, "talvo_sign_on=tok", "callbackURL=http%3A%2F%2F127.0.0.1%3A41234%2Fcallback&form_token=tok"
                "&email=fuzz%40example.com&password=wrong"),
    "sign_on_foreign": (7, "", "callbackURL=https%3A%2F%2Fevil.example%2F&form_token=x"),
    "bad_body": (1, "", "[1,2,3]"),
}
for name, (route, header, body) in service.items():
    write("service_json", name, bytes([route]) + header.encode() + b"\n" + body.encode())


# --- talvo-service: multipart routes ----------------------------------------------------------------
def part(name, filename, ctype, content):
    if isinstance(content, str):
        content = content.encode()
    return (name + "\n" + filename + "\n" + ctype + "\n").encode() + struct.pack("<I", len(content)) + content


def multipart_seeds(audio):
    flac, wav = audio.get("short.flac"), audio.get("short.wav")
    m4a = (struct.pack(">I", 16) + b"ftypM4A \x00\x00\x00\x00" + struct.pack(">I", 8) + b"moov")
    seeds = {
        "transcribe_flac": b"\x00" + part("enable_postprocessing", "", "", "true") + part("language", "", "", "de")
        + part("file", "recording.flac", "audio/flac", flac),
        "transcribe_wav": b"\x00" + part("file", "recording.wav", "audio/wav", wav),
        "transcribe_no_file": b"\x00" + part("language", "", "", "en"),
        "transcribe_bad_flag": b"\x00" + part("enable_postprocessing", "", "", "ja")
        + part("file", "recording.flac", "audio/flac", flac[:64]),
        "training_flac": b"\x01" + part("model", "", "", "pocketsphinx") + part("generated_text", "", "", "Hallo")
        + part("user_edited_text", "", "", "Hallo Welt")
        + part("transcript_requested_at", "", "", "2026-12-15T09:13:00.000Z")
        + part("file", "recording.flac", "audio/flac", flac),
        "training_m4a": b"\x01" + part("model", "", "", "m") + part("generated_text", "", "", "x")
        + part("transcript_requested_at", "", "", "2026-12-15T09:13:00.000Z")
        + part("file", "recording.m4a", "audio/mp4", m4a),
        "training_unknown": b"\x01" + part("model", "", "", "m") + part("generated_text", "", "", "x")
        + part("transcript_requested_at", "", "", "t") + part("file", "../../etc/passwd", "text/plain", "hello"),
    }
    for name, data in seeds.items():
        write("service_multipart", name, data)
    for name, data in audio.items():
        write("audio_decoder", name.replace(".", "_"), data)
    write("audio_decoder", "m4a_boxes", m4a)
    write("audio_decoder", "bad_flac_header_only", flac[:42])
    write("audio_decoder", "bad_wav_header_only", wav[:44])
    write("audio_decoder", "bad_riff_huge", b"RIFF\xff\xff\xff\xffWAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00"
          b"\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00data\xff\xff\xff\xff")


parser = argparse.ArgumentParser()
parser.add_argument("--audio", help="folder with short.flac, short.wav and other small audio files")
args = parser.parse_args()
if args.audio:
    audio = {}
    for name in sorted(os.listdir(args.audio)):
        if name.endswith((".flac", ".wav")):
            with open(os.path.join(args.audio, name), "rb") as f:
                audio[name] = f.read()
    multipart_seeds(audio)
