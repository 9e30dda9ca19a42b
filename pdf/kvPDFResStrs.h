// The texts of the exceptions the lower layers of the PDF library raise
// (syntax reader, object model, store, filters, document reading): one
// place where a message is found and worded. A message that says what and
// where puts its detail after the text given here.
#pragma once

namespace pdf {

inline constexpr const char* SUnsupportedXRef =
    "Cross-reference streams and object streams (PDF 1.5) are not supported";
inline constexpr const char* SUnexpectedError = "Unexpected Error";
inline constexpr const char* SUnexpectedPDFObject = "Unexpected PDF object encountered";
inline constexpr const char* SUnexpectedContentObject = "Unexpected content object for page %d";
inline constexpr const char* SErrorInsertingResource = "Error inserting page resource";
inline constexpr const char* STrailerError = "Error reading PDF trailer";
inline constexpr const char* SStringReadError = "Error reading PDF string (%s)";
inline constexpr const char* SArrayReadError = "Error reading PDF array (%s)";
inline constexpr const char* SNameReadError = "Error reading PDF name string (%s)";
inline constexpr const char* SDictionaryReadError = "Error reading PDF dictionary (%s)";
inline constexpr const char* SStreamReadError = "Error reading PDF stream";
inline constexpr const char* SInvalidObjectNo = "Invalid object number";
inline constexpr const char* SEndStreamError = "Expected PDF endstream";
inline constexpr const char* SBooleanError = "Expected boolean (%s) object";
inline constexpr const char* SNullObjectError = "Expected PDF null object";
inline constexpr const char* SOffsetError = "Error reading document. Unable to read offset";
inline constexpr const char* SInvalidHeader = "Invalid PDF Header (%s)";
inline constexpr const char* SInvalidPermission = "Invalid permission in encryption dictionary";
inline constexpr const char* SUnsupportedFilterName = "Unsupported filter (%s)";
inline constexpr const char* SUnsupportedFilter = "Unsupported filter";
inline constexpr const char* SUnexpectedFilterObject = "Unexpected filter object, found (%s)";
inline constexpr const char* SInvalidIndex = "Index Out Of Bounds!";

}  // namespace pdf
