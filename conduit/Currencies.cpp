#include "conduit/Currencies.h"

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
