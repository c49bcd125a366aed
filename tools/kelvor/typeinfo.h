// What the kelvor host reads from type information: the shape of each
// member of a dispatch interface (kind, parameters with their types) so
// that arguments are converted to the declared types and result locations
// of the right type are made. Results are plain data owned by the caller;
// call on the thread that owns the ITypeInfo.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <ole/interfaces.h>

namespace kelvor::host {

// A declared type reduced to what a caller needs: the VARTYPE an argument
// carries, by value or through a reference.
struct ValueType {
  bool known = false;  // false: a type the host cannot make (void, records)
  VARTYPE base = VT_EMPTY;
  bool byRef = false;
  std::string name;  // as declared: "OLE_HANDLE*", "IPictureDisp**", "BSTR"
};

enum class MemberKind { Method, PropertyGet, PropertyPut, PropertyPutRef, Property };

struct Param {
  std::string name;
  ValueType type;
};

struct MemberShape {
  DISPID id = 0;
  std::string name;
  MemberKind kind = MemberKind::Method;
  std::vector<Param> params;  // declaration order; a put's value last
  ValueType result;           // Property: the property's type
  bool readOnly = false;      // Property only
};

// "method", "propget", "propput", "propputref", "property".
const char* KindName(MemberKind kind);

// Resolves a declared type of owner (aliases and enumerations followed).
ValueType ResolveType(ITypeInfo* owner, const TYPEDESC& type);

// Every function and dispatch property of info, in declaration order.
std::vector<MemberShape> ReadMembers(ITypeInfo* info);

// The type's own name ("_DMediaFileType"), empty when it has none.
std::string TypeName(ITypeInfo* info);

// The shape a call of id uses: a method first, else a property get, else a
// dispatch property; nullptr when the type information does not have id.
// The pointer is into members.
const MemberShape* CallShape(const std::vector<MemberShape>& members, DISPID id);
// The shape a put of id uses: the property put, else a dispatch property,
// else the property get (whose refusal the control reports); nullptr when
// id is unknown.
const MemberShape* PutShape(const std::vector<MemberShape>& members, DISPID id);

}  // namespace kelvor::host
