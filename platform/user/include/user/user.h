// Everything of the window layer in one include.
#pragma once

#include <user/messages.h>
#include <user/paint_seam.h>
#include <user/user_errors.h>
#include <user/winuser.h>
