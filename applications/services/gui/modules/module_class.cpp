#include "module_class.h"

#include <core/check.h>

namespace gui_modules {

lv_obj_t* module_create(const lv_obj_class_t* class_p, Widget* parent) {
    vela_check(parent);
    lv_obj_t* obj = lv_obj_class_create_obj(class_p, &parent->base);
    lv_obj_class_init_obj(obj);
    return obj;
}

} // namespace gui_modules
