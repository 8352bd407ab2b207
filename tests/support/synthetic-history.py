#!/usr/bin/env python3
"""A euro reference rates history file in the published layout, with
invented rates: every weekday from FROM to TO, CURRENCIES currencies.

  synthetic-history.py FILE [--from YYYY-MM-DD] [--to YYYY-MM-DD] [--currencies N]

The defaults (1999-01-04 to 2024-06-14, 15 currencies: about 100,000
rates) make an import that takes a while; the same arguments always give
the same file. It prints nothing.
"""
import argparse
import datetime
import math
import sys

CODES = ("USD JPY GBP CHF SEK NOK DKK CAD AUD NZD HKD SGD ZAR KRW MXN BGN CYP CZK EEK HUF LTL LVL MTL PLN "
         "ROL RON SIT SKK ISK HRK RUB TRL TRY BRL CNY IDR ILS INR MYR PHP THB").split()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--from", dest="first", default="1999-01-04")
    parser.add_argument("--to", dest="last", default="2024-06-14")
    parser.add_argument("--currencies", type=int, default=15, choices=range(1, len(CODES) + 1), metavar="N")
    args = parser.parse_args()
    day = datetime.date.fromisoformat(args.first)
    end = datetime.date.fromisoformat(args.last)
    codes = CODES[: args.currencies]
    days = []
    while day <= end:
        if day.weekday() < 5:
            n = day.toordinal()
            days.append('<Cube time="%s">%s</Cube>' % (day, "".join(
                '<Cube currency="%s" rate="%.4f"/>' % (c, (i + 1) * (1 + 0.1 * math.sin(n / 50 + i)))
                for i, c in enumerate(codes))))
        day += datetime.timedelta(days=1)
    with open(args.file, "w") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                  '<gesmes:Envelope xmlns:gesmes="http://www.gesmes.org/xml/2002-08-01" '
                  'xmlns="http://www.ecb.int/vocabulary/2002-08-01/eurofxref">'
                  '<gesmes:subject>Reference rates</gesmes:subject>'
                  '<gesmes:Sender><gesmes:name>European Central Bank</gesmes:name></gesmes:Sender><Cube>\n')
        out.write("\n".join(reversed(days)))
        out.write("\n</Cube></gesmes:Envelope>\n")


if __name__ == "__main__":
    sys.exit(main())
