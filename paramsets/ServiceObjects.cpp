/*
 * Keeps the one installed pointer without owning it; returning the previous one lets a caller
 * restore it.
 */
#include "paramsets/ServiceObjects.h"

namespace {

const ServiceObjects* g_installed = nullptr;

}  // namespace

const ServiceObjects* InstalledServiceObjects() { return g_installed; }

const ServiceObjects* SetServiceObjects(const ServiceObjects* objects)
{
    const ServiceObjects* before = g_installed;
    g_installed = objects;
    return before;
}
