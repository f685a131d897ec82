set(BASE64_SOURCES shared/base64.cpp)
