// The start-up prompt for the permissions voice input needs.
export default {
  'Set up voice input': '设置语音输入',
  'Allow Accessibility access so Quendle can insert your words.': '请允许辅助功能权限，以便 Quendle 填入你说的话。',
  'Allow Input Monitoring for the Fn shortcut. If already enabled, fully quit and reopen Quendle.':
    '请为 Fn 快捷键允许输入监控。如果已开启，请完全退出并重新打开 Quendle。',
  'The Fn shortcut is unavailable. Check your keyboard settings and set the Fn key action to Do Nothing.':
    'Fn 快捷键不可用。请检查键盘设置，并将 Fn 键的操作设为“不执行任何操作”。',
  Later: '稍后',
  'Open System Settings': '打开系统设置',
  'Could not open System Settings. Please try again.': '无法打开系统设置，请重试。',
} satisfies Record<string, string>;
