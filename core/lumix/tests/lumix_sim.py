#!/usr/bin/env python3
"""A Wi-Fi camera on 127.0.0.1 for the remote's end-to-end test.

It answers the command endpoint /cam.cgi on a free port, the ContentDirectory Browse on
port 60606, the pictures on a third free port, and sends its live view as UDP datagrams to
127.0.0.1 on the port it is asked to stream to. Nothing listens beyond 127.0.0.1.

    lumix_sim.py --scenario FILE

The scenario is a JSON object (every key optional):
    "card":      picture names already on the card, such as "P1000001"
    "pairing":   replies to the pairing requests in turn, the last repeating
    "sd_busy":   how many state polls after a shutter release report the card busy
    "frame_b64": the JPEG the live view sends, in base64
    "settings":  setting type -> current value

Once listening it prints one JSON line, {"cam": PORT, "pictures": PORT}. GET /sim/record on the
command port returns what it was asked: every command query, every Browse (its headers, body
and the mode the camera was in) and every picture fetched.
"""

import argparse
import base64
import errno
import json
import re
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit
from xml.sax.saxutils import escape

HOST = "127.0.0.1"
BROWSE_PORT = 60606
HEADER = b"\x00\x01sim-header\x00" * 3

MENU = (
    '<?xml version="1.0"?><camrply><result>ok</result><menuset>'
    '<item id="menu_item_id_iso" cmd_mode="setsetting" cmd_type="iso" cmd_value="auto|100|200|400"/>'
    '<item id="menu_item_id_wb" cmd_mode="setsetting" cmd_type="whitebalance" cmd_value="auto|daylight"/>'
    "</menuset></camrply>"
)


class Camera:
    def __init__(self, scenario):
        self.lock = threading.Lock()
        self.mode = "rec"
        self.card = [self._picture(n) for n in scenario.get("card", [])]
        self.next_number = 1000100
        self.pairing = list(scenario.get("pairing", ["ok,sim-camera,1"]))
        self.sd_busy_per_shot = int(scenario.get("sd_busy", 0))
        self.sd_busy = 0
        self.frame = base64.b64decode(scenario.get("frame_b64", ""))
        self.settings = dict(scenario.get("settings", {"iso": "200", "shtrspeed": "2048/256"}))
        self.stream_to = None
        self.record = {"queries": [], "browse": [], "fetched": []}
        self.pictures_port = 0

    def _picture(self, name):
        return {"name": name, "raw": f"RW2 of {name}".encode(), "jpeg": f"JPEG of {name}".encode()}

    # The command endpoint.
    def command(self, query):
        with self.lock:
            self.record["queries"].append(query)
        args = {k: v[0] for k, v in parse_qs(query, keep_blank_values=True).items()}
        mode, value = args.get("mode"), args.get("value", "")
        ok = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<camrply><result>ok</result></camrply>"
        if mode == "accctrl":
            with self.lock:
                reply = self.pairing[0]
                if len(self.pairing) > 1:
                    self.pairing.pop(0)
            return reply
        if mode == "camcmd":
            if value in ("playmode", "recmode"):
                with self.lock:
                    self.mode = value[: -len("mode")]
            elif value == "capture":
                with self.lock:
                    if self.mode != "rec":
                        return "<camrply><result>err_unsuitable_mode</result></camrply>"
                    self.card.append(self._picture(f"P{self.next_number}"))
                    self.next_number += 1
                    self.sd_busy = self.sd_busy_per_shot
            return ok
        if mode == "getstate":
            with self.lock:
                busy = self.sd_busy > 0
                self.sd_busy = max(0, self.sd_busy - 1)
                cam_mode = self.mode
            return (
                '<?xml version="1.0" encoding="UTF-8"?>\n<camrply><result>ok</result><state>'
                f"<batt>3/3</batt><cammode>{cam_mode}</cammode><remaincapacity>812</remaincapacity>"
                f"<sdcardstatus>write_enable</sdcardstatus><rec>off</rec>"
                f"<sd_access>{'on' if busy else 'off'}</sd_access></state></camrply>"
            )
        if mode == "startstream":
            with self.lock:
                self.stream_to = int(value)
            return ok
        if mode == "stopstream":
            with self.lock:
                self.stream_to = None
            return ok
        if mode == "getsetting":
            kind = args.get("type", "")
            with self.lock:
                current = self.settings.get(kind)
            if current is None:
                return "<camrply><result>err_param</result></camrply>"
            return f'<camrply><result>ok</result><settingvalue {kind}="{current}"></settingvalue></camrply>'
        if mode == "setsetting":
            with self.lock:
                self.settings[args.get("type", "")] = value
            return ok
        if mode == "getinfo":
            return MENU if args.get("type") == "allmenu" else ok
        return "<camrply><result>err_param</result></camrply>"

    # The ContentDirectory.
    def browse(self, headers, body):
        start = int(re.search(r"<StartingIndex>(\d+)</StartingIndex>", body).group(1))
        count = int(re.search(r"<RequestedCount>(\d+)</RequestedCount>", body).group(1))
        with self.lock:
            self.record["browse"].append({"headers": headers, "body": body, "mode": self.mode})
            if self.mode != "play":
                return 500, "<s:Envelope><s:Body><s:Fault/></s:Body></s:Envelope>"
            page = self.card[start : start + count]
            total = len(self.card)
        base = f"http://{HOST}:{self.pictures_port}"
        items = []
        for p in page:
            n = p["name"]
            items.append(
                f'<item id="{n}" parentID="0" restricted="1"><dc:title>{n}</dc:title>'
                f'<upnp:class>object.item.imageItem.photo</upnp:class>'
                f'<res protocolInfo="http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01">{base}/DT{n[1:]}.JPG</res>'
                f'<res protocolInfo="http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01">{base}/DL{n[1:]}.JPG</res>'
                f'<res protocolInfo="http-get:*:application/octet-stream:DLNA.ORG_PN=CAM_RAW;DLNA.ORG_OP=01">{base}/DO{n[1:]}.RW2</res>'
                f'<res protocolInfo="http-get:*:image/jpeg:DLNA.ORG_PN=CAM_RAW_JPG;DLNA.ORG_OP=01">{base}/DO{n[1:]}.JPG</res>'
                "</item>"
            )
        didl = (
            '<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" '
            'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/">'
            + "".join(items)
            + "</DIDL-Lite>"
        )
        return 200, (
            '<?xml version="1.0" encoding="utf-8"?>\n'
            '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:BrowseResponse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">'
            f"<Result>{escape(didl, {chr(34): '&quot;'})}</Result><NumberReturned>{len(page)}</NumberReturned>"
            f"<TotalMatches>{total}</TotalMatches><UpdateID>1</UpdateID>"
            "</u:BrowseResponse></s:Body></s:Envelope>"
        )

    # The pictures: DO<n>.RW2 is the raw file, every other name the JPEG.
    def picture(self, path):
        m = re.fullmatch(r"/D[TLO](\d+)\.(JPG|RW2)", path)
        if not m:
            return None
        with self.lock:
            self.record["fetched"].append(path)
            for p in self.card:
                if p["name"] == "P" + m.group(1):
                    return p["raw"] if m.group(2) == "RW2" else p["jpeg"]
        return None

    def stream(self, stop):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((HOST, 0))
        while not stop.is_set():
            with self.lock:
                port = self.stream_to
            if port and self.frame:
                try:
                    sock.sendto(HEADER + self.frame, (HOST, port))
                except OSError:
                    pass
            time.sleep(0.1)


def handler(camera, kind):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, body, content_type="text/xml"):
            data = body if isinstance(body, bytes) else body.encode()
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            url = urlsplit(self.path)
            if kind == "cam" and url.path == "/cam.cgi":
                self.reply(200, camera.command(url.query))
            elif kind == "cam" and url.path == "/sim/record":
                with camera.lock:
                    self.reply(200, json.dumps(camera.record), "application/json")
            elif kind == "pictures" and (data := camera.picture(url.path)) is not None:
                self.reply(200, data, "application/octet-stream")
            else:
                self.reply(404, "")

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode()
            if kind == "browse" and self.path == "/Server0/CDS_control":
                status, text = camera.browse([[k, v] for k, v in self.headers.items()], body)
                self.reply(status, text, 'text/xml; charset="utf-8"')
            else:
                self.reply(404, "")

    return Handler


def bind_browse(h, patience=90.0):
    # The browse port is the camera's own, so it cannot be chosen freely; another run of this
    # simulator on the same machine (a second test run, a capture check) holds it for a while.
    # Waiting for it beats failing the run.
    deadline = time.monotonic() + patience
    while True:
        try:
            return ThreadingHTTPServer((HOST, BROWSE_PORT), h)
        except OSError as e:
            if e.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True)
    options = parser.parse_args()
    with open(options.scenario, encoding="utf-8") as f:
        camera = Camera(json.load(f))
    servers = {
        "cam": ThreadingHTTPServer((HOST, 0), handler(camera, "cam")),
        "browse": bind_browse(handler(camera, "browse")),
        "pictures": ThreadingHTTPServer((HOST, 0), handler(camera, "pictures")),
    }
    camera.pictures_port = servers["pictures"].server_address[1]
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    stop = threading.Event()
    threading.Thread(target=camera.stream, args=(stop,), daemon=True).start()
    print(json.dumps({"cam": servers["cam"].server_address[1], "pictures": camera.pictures_port}), flush=True)
    try:
        sys.stdin.read()  # ends when the test closes its end
    except KeyboardInterrupt:
        pass
    stop.set()


if __name__ == "__main__":
    main()
