/* Numbers of the module's own resources. Everything else the control shows
 * comes from the language libraries (lang/resource_ids.h). Read by the
 * resource script and the module's code, so it holds nothing but #defines. */
#ifndef KELVOR_MODULE_RESOURCE_H
#define KELVOR_MODULE_RESOURCE_H

#define IDS_MEDIAFILETYPE      1 /* user type name of the class */
#define IDS_MEDIAFILETYPE_PPG  2 /* name of the property page */

#endif /* KELVOR_MODULE_RESOURCE_H */
