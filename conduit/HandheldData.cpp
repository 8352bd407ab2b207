#include "conduit/HandheldData.h"

#include <cstring>

#include "platform/base/Bytes.h"

uint8_t RateTable[RateTableSize];
uint8_t ControlRecord[ControlRecordSize];

// Ordered by name, by character code; the handheld addresses the rate table
// by position, so this order never changes.
const char* const CurrencyCodes[CurrencyCount] = {
    "AFA", "ALL", "DZD", "ADF", "ADP", "AON", "ARS", "AWG", "AUD", "ATS", "BHD", "BDT", "BBD", "BEF",
    "BZD", "BMD", "BTN", "BOB", "BWP", "BRL", "GBP", "BND", "BIF", "XOF", "XAF", "KHR", "CAD", "CVE",
    "KYD", "CLP", "CNY", "COP", "KMF", "CRC", "HRK", "CUP", "CYP", "CZK", "DKK", "DJF", "DOP", "NLG",
    "XCD", "ECS", "EGP", "SVC", "EEK", "ETB", "EUR", "FKP", "FJD", "FIM", "FRF", "GMD", "DEM", "GHC",
    "GIP", "XAU", "GRD", "GTQ", "GNF", "GYD", "HTG", "HNL", "HKD", "HUF", "ISK", "INR", "IDR", "IQD",
    "IEP", "ILS", "ITL", "JMD", "JPY", "JOD", "KZT", "KES", "KRW", "KWD", "LAK", "LVL", "LBP", "LSL",
    "LRD", "LYD", "LTL", "LUF", "MOP", "MKD", "MGF", "MWK", "MYR", "MVR", "MTL", "MRO", "MUR", "MXN",
    "MDL", "MNT", "MAD", "MZM", "MMK", "NAD", "NPR", "ANG", "NZD", "NIO", "NGN", "KPW", "NOK", "OMR",
    "XPF", "PKR", "XPD", "PAB", "PGK", "PYG", "PEN", "PHP", "XPT", "PLN", "PTE", "QAR", "ROL", "RUB",
    "WST", "STD", "SAR", "SCR", "SLL", "XAG", "SGD", "SKK", "SIT", "SBD", "SOS", "ZAR", "ESP", "LKR",
    "SHP", "SDD", "SRG", "SZL", "SEK", "CHF", "SYP", "TWD", "TZS", "THB", "TOP", "TTD", "TND", "TRL",
    "USD", "AED", "UGX", "UAH", "UZS", "VUV", "VEB", "VND", "YER", "YUM", "ZMK", "ZWD",
};

// As the report prints them; some carry a trailing blank, as the handheld's
// own list does.
const char* const CurrencyNames[CurrencyCount] = {
    "Afghanistan Afghani", "Albanian Lek", "Algerian Dinar", "Andorran Franc", "Andorran Peseta",
    "Angolan New Kwanza", "Argentine Peso", "Aruba Florin", "Australian Dollar", "Austrian Schilling",
    "Bahraini Dinar", "Bangladesh Taka", "Barbados Dollar", "Belgian Franc", "Belize Dollar",
    "Bermuda Dollar", "Bhutan Ngultrum", "Bolivian Boliviano", "Botswana Pula", "Brazilian Real",
    "British Pound", "Brunei Dollar", "Burundi Franc", "CFA Franc (BCEAO)", "CFA Franc (BEAC)",
    "Cambodia Riel", "Canadian Dollar", "Cape Verde Escudo", "Cayman Islands Dollar ", "Chilean Peso",
    "Chinese Yuan", "Colombian Peso", "Comoros Franc", "Costa Rica Colon", "Croatian Kuna",
    "Cuban Peso", "Cyprus Pound", "Czech Koruna", "Danish Krone", "Djibouti Franc",
    "Dominican Peso", "Dutch Guilder", "East Caribbean Dollar ", "Ecuador Sucre", "Egyptian Pound",
    "El Salvador Colon", "Estonian Kroon", "Ethiopian Birr", "Euro ", "Falkland Islands Pound ",
    "Fiji Dollar", "Finnish Mark", "French Franc", "Gambian Dalasi", "German Mark",
    "Ghanian Cedi", "Gibraltar Pound", "Gold Ounces", "Greek Drachma", "Guatemala Quetzal",
    "Guinea Franc", "Guyana Dollar", "Haiti Gourde", "Honduras Lempira", "Hong Kong Dollar",
    "Hungarian Forint", "Iceland Krona", "Indian Rupee", "Indonesian Rupiah", "Iraqi Dinar",
    "Irish Punt", "Israeli Shekel", "Italian Lira", "Jamaican Dollar", "Japanese Yen",
    "Jordanian Dinar", "Kazakhstan Tenge", "Kenyan Shilling", "Korean Won", "Kuwaiti Dinar",
    "Lao Kip", "Latvian Lat", "Lebanese Pound", "Lesotho Loti", "Liberian Dollar",
    "Libyan Dinar", "Lithuanian Lita", "Luxembourg Franc", "Macau Pataca", "Macedonian Denar",
    "Malagasy Franc", "Malawi Kwacha", "Malaysian Ringgit", "Maldives Rufiyaa", "Maltese Lira",
    "Mauritania Ougulya ", "Mauritius Rupee", "Mexican Peso", "Moldovan Leu", "Mongolian Tugrik",
    "Moroccan Dirham", "Mozambique Metical ", "Myanmar Kyat", "Namibian Dollar", "Nepalese Rupee",
    "Neth Antilles Guilder ", "New Zealand Dollar", "Nicaragua Cordoba", "Nigerian Naira", "North Korean Won",
    "Norwegian Krone", "Omani Rial", "Pacific Franc", "Pakistani Rupee", "Palladium Ounces",
    "Panama Balboa", "Papua New Guinea Kina ", "Paraguayan Guarani", "Peruvian Nuevo Sol", "Philippine Peso",
    "Platinum Ounces", "Polish Zloty", "Portuguese Escudo", "Qatar Rial", "Romanian Leu",
    "Russian Rouble", "Samoa Tala", "Sao Tome Dobra", "Saudi Arabian Riyal ", "Seychelles Rupee",
    "Sierra Leone Leone ", "Silver Ounces", "Singapore Dollar", "Slovak Koruna", "Slovenian Tolar",
    "Solomon Islands Dollar ", "Somali Shilling", "South African Rand ", "Spanish Peseta", "Sri Lanka Rupee",
    "St Helena Pound", "Sudanese Dinar", "Surinam Guilder", "Swaziland Lilageni ", "Swedish Krona",
    "Swiss Franc", "Syrian Pound", "Taiwan Dollar", "Tanzanian Shilling", "Thai Baht",
    "Tonga Pa'anga", "Trinidad&Tobago Dollar", "Tunisian Dinar", "Turkish Lira", "U.S. Dollar",
    "UAE Dirham", "Ugandan Shilling", "Ukraine Hryvnia", "Uzbekistan Sum", "Vanuatu Vatu",
    "Venezuelan Bolivar", "Vietnam Dong", "Yemeni Riyal", "Yugoslav Dinar", "Zambian Kwacha",
    "Zimbabwe Dollar",
};

uint32_t ReverseLong(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

// The handheld keeps a double's eight bytes in the reverse of the desktop's
// (little-endian) order.
void RateToHandheld(double rate, uint8_t* destination) {
  uint8_t bytes[8];
  std::memcpy(bytes, &rate, 8);
  for (int i = 0; i < 8; ++i) destination[i] = bytes[7 - i];
}

double RateFromHandheld(const uint8_t* source) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = source[7 - i];
  double rate;
  std::memcpy(&rate, bytes, 8);
  return rate;
}

uint32_t PackStamp(const TStampFields& f) {
  // Unsigned arithmetic modulo 2^32 with no masking: a field too wide for
  // its place carries into the one above.
  return (uint32_t)(f.Year - 1980u) * (1u << 25) + (uint32_t)f.Month * (1u << 21) +
         (uint32_t)f.Day * (1u << 16) + (uint32_t)f.Hour * (1u << 11) + (uint32_t)f.Minute * (1u << 5) +
         (uint32_t)(f.Second / 2);
}

TStampFields UnpackStamp(uint32_t stamp) {
  TStampFields f;
  f.Year = (stamp >> 25) + 1980;
  f.Month = (stamp >> 21) & 0x0F;
  f.Day = (stamp >> 16) & 0x1F;
  f.Hour = (stamp >> 11) & 0x1F;
  f.Minute = (stamp >> 5) & 0x3F;
  f.Second = (stamp & 0x1F) * 2;
  return f;
}

TStampFields UnpackQueryDate(uint16_t queryDate) {
  TStampFields f = UnpackStamp((uint32_t)queryDate << 16);
  f.Hour = f.Minute = f.Second = 0;
  return f;
}

uint16_t ReadFlags(const uint8_t* control) {
  return Bytes::ReadLittleEndian16(control + FlagsOffset);
}

void WriteFlags(uint8_t* control, uint16_t flags) {
  Bytes::WriteLittleEndian16(control + FlagsOffset, flags);
}

uint16_t ReadBasisIndex(const uint8_t* control) {
  return Bytes::ReadLittleEndian16(control + BasisIndexOffset);
}

uint16_t ReadQueryDate(const uint8_t* control) {
  return Bytes::ReadBigEndian16(control + QueryDateOffset);
}

uint32_t ReadStamp(const uint8_t* field) {
  return Bytes::ReadBigEndian32(field);
}

void WriteStamp(uint8_t* field, uint32_t stamp) {
  Bytes::WriteBigEndian32(field, stamp);
}

void ClearFlagBits(uint8_t* control, uint8_t bits) {
  // Only byte 0 carries defined bits; rewriting the flags as one 16-bit
  // number leaves byte 1 at 0.
  WriteFlags(control, (uint16_t)(control[FlagsOffset] & (uint8_t)~bits));
}

bool EntrySelected(const uint8_t* entry) {
  return entry[EntrySelectionOffset] != 0 || entry[EntrySelectionOffset + 1] != 0;
}
