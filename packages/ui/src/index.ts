export { cn } from './lib/utils';
export { Button, buttonVariants, type ButtonProps } from './components/button';
export { Input, type InputProps } from './components/input';
export { Label, type LabelProps } from './components/label';
export { NativeSelect, type NativeSelectProps } from './components/native-select';
export { Textarea, type TextareaProps } from './components/textarea';
export {
  Tooltip,
  TooltipContent,
  TooltipProvider,
  TooltipTrigger,
  type TooltipContentProps,
  type TooltipProviderProps,
  type TooltipTriggerProps,
} from './components/tooltip';
