// The lists themselves. Changing one changes every generated church: the
// determinism tests compare two runs of one build, not a stored church.
#include "sample/lists.h"

#include <array>

namespace kova::demo::lists {
namespace {

// Two alphabetical runs, 72 names from Abernathy to Yardley and 24 more from Ackerly to Zeller, so
// the whole is not sorted and must not be searched as if it were. The size is fixed by hand here
// and in the lists below: one entry too many fails to compile, but one too few leaves an empty
// name at the end that could be drawn like the others. The longest names have nine letters.
constexpr std::array<std::string_view, 96> kLast{
    "Abernathy", "Ashby",     "Bancroft",  "Barlow",    "Beckett",   "Bellamy",   "Birch",
    "Blackwood", "Bramley",   "Brennan",   "Calloway",  "Carver",    "Chandler",  "Colby",
    "Crane",     "Dalton",    "Darrow",    "Delaney",   "Easton",    "Ellery",    "Fairbanks",
    "Farrow",    "Fenwick",   "Fielding",  "Garland",   "Gilmore",   "Granger",   "Hadley",
    "Halloway",  "Harwood",   "Hawthorne", "Hollis",    "Ingram",    "Jessup",    "Keating",
    "Kendrick",  "Kingsley",  "Lambert",   "Langley",   "Larkin",    "Lockwood",  "Lowell",
    "Maddox",    "Marlowe",   "Merriman",  "Mercer",    "Norwood",   "Oakley",    "Osgood",
    "Pemberton", "Prescott",  "Quimby",    "Radcliffe", "Ramsey",    "Redding",   "Rowland",
    "Sawyer",    "Sheffield", "Sinclair",  "Stanton",   "Sterling",  "Talbot",    "Thorne",
    "Tillman",   "Underwood", "Vance",     "Wakefield", "Waverly",   "Westbrook", "Whitlock",
    "Winslow",   "Yardley",   "Ackerly",   "Brantley",  "Cobb",      "Dunmore",   "Everly",
    "Frost",     "Greer",     "Holt",      "Ives",      "Jennings",  "Kirby",     "Linden",
    "Monroe",    "Nash",      "Orton",     "Pryor",     "Rhodes",    "Shaw",      "Tate",
    "Upton",     "Vaughn",    "Whitaker",  "Yates",     "Zeller"};

// Same length as kFemale. Position carries no meaning beyond which draw reaches which name, yet
// moving an entry still changes the people made from a given seed.
constexpr std::array<std::string_view, 48> kMale{
    "Aaron",   "Adam",    "Albert",  "Andrew",  "Arthur",  "Benjamin", "Bernard", "Calvin",
    "Charles", "Daniel",  "David",   "Dennis",  "Edward",  "Eli",      "Eugene",  "Frank",
    "George",  "Gerald",  "Harold",  "Henry",   "Isaac",   "Jacob",    "James",   "Joel",
    "John",    "Joseph",  "Kenneth", "Lawrence","Leonard", "Luke",     "Mark",    "Martin",
    "Matthew", "Nathan",  "Oliver",  "Paul",    "Peter",   "Philip",   "Ralph",   "Raymond",
    "Robert",  "Samuel",  "Simon",   "Stephen", "Thomas",  "Timothy",  "Walter",  "William"};

// The longest, Catherine and Elizabeth, have nine letters; with a nine-letter last name and a
// space between, a sort key of the form "Last First" comes to 19 characters.
constexpr std::array<std::string_view, 48> kFemale{
    "Abigail", "Alice",   "Amy",      "Anna",     "Beatrice", "Bethany", "Carol",   "Catherine",
    "Clara",   "Deborah", "Diane",    "Dorothy",  "Eleanor",  "Elizabeth","Emily",  "Esther",
    "Evelyn",  "Faith",   "Frances",  "Grace",    "Hannah",   "Helen",   "Irene",   "Joan",
    "Joyce",   "Judith",  "Julia",    "Karen",    "Laura",    "Lois",    "Lydia",   "Margaret",
    "Martha",  "Mary",    "Miriam",   "Naomi",    "Nora",     "Patricia","Rachel",  "Rebecca",
    "Ruth",    "Sarah",   "Susan",    "Teresa",   "Ursula",   "Victoria","Vivian",  "Wendy"};

// Names without their kind, which kKinds holds, so 32 names and 8 kinds can make 256 different
// streets. Some names are two words, such as Cedar Hollow, so a street can't be split back into
// name and kind at the first space.
constexpr std::array<std::string_view, 32> kStreets{
    "Amberleaf", "Birchwood", "Bluestone", "Briar",     "Candlewick", "Cedar Hollow", "Clover",
    "Copperfield","Dovetail", "Elderberry","Fernbrook", "Foxglove",   "Gristmill",    "Hazelnut",
    "Heron",     "Juniper",   "Kestrel",   "Lantern",   "Larkspur",   "Meadowlark",   "Millpond",
    "Mossy Oak", "Orchard",   "Pinecone",  "Quarry",    "Ravenwood",  "Saddlebrook",  "Sparrow",
    "Thistle",   "Willowmere","Windmill",  "Wrenfield"};

constexpr std::array<std::string_view, 8> kKinds{"Street", "Lane",  "Road",  "Avenue",
                                                 "Drive",  "Court", "Place", "Way"};

// The order agrees with the postal codes in ledger_codes.h, which rise by ten from town to town:
// Brookmere at index 0 has 00101 and up, Ashford Vale at index 1 has 00111, Stonegate at index 9
// has 00191. Keep both in step when adding or moving a town.
constexpr std::array<std::string_view, 10> kTownList{
    "Brookmere, KV",    "Ashford Vale, KV", "Elmsworth, KV",  "Kellan Falls, KV",
    "Marrowby, KV",     "Northwick, KV",    "Pell Harbor, KV","Quillon, KV",
    "Rivenbrook, KV",   "Stonegate, KV"};

// Self-employed stands among the employers as an ordinary entry, so code that reads an employer's
// name can meet it. Millpond Lumber and Windmill Builders are also vendors in ledger_codes.h,
// spelled alike, but no key joins the two tables.
constexpr std::array<std::string_view, 30> kEmployerList{
    "Brookmere Hardware",   "Valley Schools", "Riverside Clinic",     "Kellan Mills",
    "Northwick Bakery",     "Stonegate Motors",      "Pell Harbor Freight",  "Quillon Savings",
    "Ashford Dairy",        "Marrowby Printing",     "Elmsworth Library",    "Rivenbrook Farms",
    "County Hospital",      "Lantern Insurance",     "Heron Electric",       "Orchard Grocers",
    "Millpond Lumber",      "Sparrow Pharmacy",      "Kestrel Software",     "Foxglove Florists",
    "Juniper Law Office",   "Gristmill Restaurant",  "Valley Water Works",   "Thistle Textiles",
    "Copperfield Tools",    "Self-employed",         "Town of Brookmere",    "Windmill Builders",
    "Candlewick Crafts",    "Meadowlark Transit"};

// As long as kEmployerList, but the two are not parallel: index 0 would pair Brookmere Hardware
// with Teacher.
constexpr std::array<std::string_view, 30> kOccupationList{
    "Teacher",        "Nurse",        "Accountant",    "Carpenter",     "Electrician",
    "Farmer",         "Clerk",        "Engineer",      "Mechanic",      "Pharmacist",
    "Librarian",      "Baker",        "Driver",        "Manager",       "Sales",
    "Secretary",      "Programmer",   "Plumber",       "Physician",     "Attorney",
    "Cook",           "Printer",      "Machinist",     "Cashier",       "Designer",
    "Technician",     "Painter",      "Counselor",     "Florist",       "Banker"};

// VisitNotes in members.cc pads or cuts each of these to 60 characters. The longest here has 41,
// so they fit whole; a text over 60 would lose its end without an error.
constexpr std::array<std::string_view, 16> kVisitNoteList{
    "Visited at home; in good spirits.",
    "Brought communion and read Psalm 23.",
    "Recovering well after surgery.",
    "Asked for prayers for the family.",
    "Talked about the new grandchild.",
    "Would like a ride to Sunday worship.",
    "Hospital visit; expects to go home soon.",
    "Shared memories of the old church hall.",
    "Needs help with groceries on Tuesdays.",
    "Enjoyed the flowers from the altar guild.",
    "Interested in joining the Bible study.",
    "Prayed together for a safe recovery.",
    "Daughter visiting from out of town.",
    "Asked about the building fund project.",
    "Feeling lonely since moving; call weekly.",
    "Follow up in two weeks."};

// WriteAppointments draws one for each slot it fills, independently, so a text may stand twice on
// the same page.
constexpr std::array<std::string_view, 16> kAppointmentList{
    "Staff meeting",     "Sermon preparation", "Hospital visits",    "Counseling",
    "Wedding planning",  "Council meeting",    "Youth leaders",      "Lunch with elders",
    "Home visits",       "Baptism class",      "Choir director",     "Trustees",
    "Funeral planning",  "New member class",   "Mission committee",  "Office hours"};

}  // namespace

// These spans only view the arrays above, which live as long as the program, so nothing is copied.
// Including lists.h matters here: a const at namespace scope is private to its file unless an
// extern declaration came first, and without it other files would not link. Callers see a span, so
// a list can change its length without changing the header.
const Names kLastNames = kLast;
const Names kMaleNames = kMale;
const Names kFemaleNames = kFemale;
const Names kStreetNames = kStreets;
const Names kStreetKinds = kKinds;
const Names kTowns = kTownList;
const Names kEmployers = kEmployerList;
const Names kOccupations = kOccupationList;
const Names kVisitNotes = kVisitNoteList;
const Names kAppointments = kAppointmentList;

}  // namespace kova::demo::lists
