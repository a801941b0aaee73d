// Primitive types whose readers accept empty and nil content as the default value
// (0 or false), as the laboratory's services sometimes send them. Serializers are in
// soapcommon/lenient.cpp, compiled into each binding.

extern typedef int xsd__int;
extern typedef bool xsd__boolean;
extern typedef long long xsd__long;

// A date and time (seconds since 1970, 0 for none) that reads as none when it cannot be
// read: empty, nil, the zero date, or a text the runtime's reader refuses. One such date
// leaves the record without that date instead of failing the whole answer.
extern typedef time_t xsd__dateTime;
