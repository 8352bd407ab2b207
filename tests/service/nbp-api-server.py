#!/usr/bin/env python3
"""A stand-in for the Polish central bank's web API, on loopback, for tests.

Answers the addresses the rate service asks, as the API documents them, in
JSON, from invented rates that it makes up the same way every time:

  /api/exchangerates/tables/{A|B}/                 the current table
  /api/exchangerates/tables/{A|B}/{start}/{end}/   the tables of a date range
  /api/cenyzlota/                                  the current gold price
  /api/cenyzlota/{start}/{end}/                    the gold prices of a range

(a query such as ?format=json is ignored). Table A has every weekday from
2002-01-02, table B every Wednesday from 2002-01-02 with the codes of its
day (AFA until 2002, then AFN; MGF, ZMK, MRO, VEF and so on until their
change; VES redenominated under its own code on 2021-10-01), gold every
weekday from 2013-01-02, all up to --until (default today). As the API
does, a range longer than 93 days or before the first day answers 400, a
range without a day 404 ("Brak danych"). It prints "listening on
127.0.0.1:PORT" once it accepts connections, counts the requests it
answered in --count FILE, and runs until it is terminated.

  nbp-api-server.py [--port N] [--until YYYY-MM-DD] [--count FILE]
  nbp-api-server.py --codes DATE      the codes of table A on DATE and of the
                                      latest table B up to it, one a line
"""
import argparse
import datetime
import http.server
import json
import math
import re
import sys

FIRST_TABLE = datetime.date(2002, 1, 2)
FIRST_GOLD = datetime.date(2013, 1, 2)
MAX_RANGE_DAYS = 93

TABLE_A = ("THB USD AUD HKD CAD NZD SGD EUR HUF CHF GBP UAH JPY CZK DKK ISK NOK SEK RON BGN TRY ILS CLP PHP "
           "MXN ZAR BRL MYR IDR INR KRW CNY XDR").split()
TABLE_B = ("MGA PAB ETB BOB CRC SVC NIO GMD MKD DZD BHD IQD JOD KWD LYD RSD TND MAD AED STN BSD BBD BZD BND FJD "
           "GYD JMD LRD NAD SRD TTD XCD SBD VND AMD CVE AWG BIF XOF XAF XPF DJF GNF KMF CDF RWF EGP GIP LBP SDG "
           "SYP GHS HTG PYG ANG PGK LAK MWK ZMW AOA MMK GEL MDL ALL HNL SLE SZL LSL AZN MZN NGN ERN TWD TMT "
           "MRU TOP MOP ARS DOP COP CUP UYU BWP GTQ IRR YER QAR OMR SAR KHR BYN LKR MVR MUR NPR PKR SCR PEN "
           "KGS TJS UZS KES SOS TZS UGX BDT WST KZT MNT VUV BAM RUB AFN VES").split()
# Codes of table B that replaced another: the old code until the day before.
REPLACED = {"AFN": ("AFA", "2002-10-07"), "MGA": ("MGF", "2005-01-01"), "ZMW": ("ZMK", "2013-01-01"),
            "MRU": ("MRO", "2018-01-01"), "STN": ("STD", "2018-01-01"), "SLE": ("SLL", "2022-07-01"),
            "GHS": ("GHC", "2007-07-01"), "MZN": ("MZM", "2006-07-01"), "SDG": ("SDD", "2007-07-01"),
            "SRD": ("SRG", "2004-01-01"), "RSD": ("CSD", "2006-10-25"), "VES": ("VEF", "2018-08-20")}
BEFORE = {"CSD": ("YUM", "2003-07-03"), "VEF": ("VEB", "2008-01-01")}


def code_on(code, day):
    """The code a currency of table B had on day."""
    if code in REPLACED and str(day) < REPLACED[code][1]:
        code = REPLACED[code][0]
    if code in BEFORE and str(day) < BEFORE[code][1]:
        code = BEFORE[code][0]
    return code


def mid(index, day):
    """Zlotys per unit: of its own size for each currency, moving slowly."""
    n = day.toordinal()
    return round((0.5 + index % 7) * 10 ** -(index % 5) * (1 + 0.05 * math.sin(n / 40 + index)), 8)


def table_days(table, start, end):
    day = max(start, FIRST_TABLE)
    while day <= end:
        if day.weekday() < 5 and (table == "A" or day.weekday() == 2):
            yield day
        day += datetime.timedelta(days=1)


def table_of(table, day, number):
    codes = TABLE_A if table == "A" else TABLE_B
    rates = []
    for i, code in enumerate(codes):
        value = mid(i, day)
        own = code_on(code, day) if table == "B" else code
        if own == "VES" and day >= datetime.date(2021, 10, 1):
            value *= 1e6  # the bolivar digital: a million old ones
        rates.append({"currency": "waluta " + own, "code": own, "mid": value})
    return {"table": table, "no": "%03d/%s/NBP/%d" % (number, table, day.year), "effectiveDate": str(day), "rates": rates}


def gold_days(start, end):
    day = max(start, FIRST_GOLD)
    while day <= end:
        if day.weekday() < 5:
            yield day
        day += datetime.timedelta(days=1)


def gold_of(day):
    return {"data": str(day), "cena": round(150 + 100 * (day.toordinal() - FIRST_GOLD.toordinal()) / 4000, 2)}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    until = datetime.date.today()
    count_file = None

    def log_message(self, format, *args):
        pass

    def reply(self, status, body, kind="application/json; charset=utf-8"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        if self.count_file:
            with open(self.count_file, "a") as f:
                f.write("%d %s\n" % (status, self.path))

    def do_GET(self):
        path = self.path.split("?")[0].rstrip("/")
        current = re.fullmatch(r"/api/exchangerates/tables/([ABab])", path)
        ranged = re.fullmatch(r"/api/exchangerates/tables/([ABab])/(\d{4}-\d\d-\d\d)/(\d{4}-\d\d-\d\d)", path)
        gold = path == "/api/cenyzlota"
        gold_ranged = re.fullmatch(r"/api/cenyzlota/(\d{4}-\d\d-\d\d)/(\d{4}-\d\d-\d\d)", path)
        try:
            if current or gold:
                days = list(table_days(current.group(1).upper(), self.until - datetime.timedelta(days=10), self.until)
                            if current else gold_days(self.until - datetime.timedelta(days=10), self.until))
                return self.answer(current.group(1).upper() if current else None, days[-1:])
            if ranged or gold_ranged:
                match = ranged or gold_ranged
                start = datetime.date.fromisoformat(match.group(match.lastindex - 1))
                end = datetime.date.fromisoformat(match.group(match.lastindex))
                first = FIRST_TABLE if ranged else FIRST_GOLD
                if end < start or (end - start).days + 1 > MAX_RANGE_DAYS or end < first:
                    return self.reply(400, "400 BadRequest - Przekroczony limit 93 dni / Limit of 93 days has been exceeded",
                                      "text/plain")
                end = min(end, self.until)
                if ranged:
                    days = list(table_days(ranged.group(1).upper(), start, end))
                else:
                    days = list(gold_days(start, end))
                return self.answer(ranged.group(1).upper() if ranged else None, days)
        except ValueError:
            pass
        return self.reply(400, "400 BadRequest - Błędny zakres dat / Invalid date range", "text/plain")

    def answer(self, table, days):
        if not days:
            return self.reply(404, "404 NotFound - Not Found - Brak danych", "text/plain")
        if table:
            body = [table_of(table, day, day.timetuple().tm_yday) for day in days]
        else:
            body = [gold_of(day) for day in days]
        self.reply(200, json.dumps(body, ensure_ascii=False, separators=(",", ":")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--until", type=datetime.date.fromisoformat, default=datetime.date.today())
    parser.add_argument("--count")
    parser.add_argument("--codes", type=datetime.date.fromisoformat)
    args = parser.parse_args()
    if args.codes:
        day = args.codes
        codes = set(TABLE_A) if day.weekday() < 5 and day >= FIRST_TABLE else set()
        wednesdays = list(table_days("B", day - datetime.timedelta(days=8), day))
        if wednesdays:
            codes |= {code_on(code, wednesdays[-1]) for code in TABLE_B}
        print("\n".join(sorted(codes)))
        return 0
    Handler.until = args.until
    Handler.count_file = args.count
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print("listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
