// The archive commands of the menu: backup, restore, verify and the listings.
#pragma once

void backup_files_cmd();
void backup_image_cmd();
void restore_cmd();
void verify_cmd();
void list_disk_cmd();
void list_volumes_cmd();
void list_tape_cmd();
