#include "wirelet.h"
#include <stdlib.h>
wirelet_list *wirelet_list_init(wirelet_list *list, wirelet_destroy_function destroy, wirelet_compare_function compare)
{
    if (!list) return list;
    list->first = list->last = nullptr;
    list->destroy = destroy;
    list->compare = compare;
    return list;
}
